// The list codec's decoders into Variable: the natural decoding, which picks
// the value's kind from the item's type, and the decoding by the MetaType a
// caller asks for. Used by the list reader, TAVOList and native calls.

#include "DBList.h"

#include <cstring>
#include <string>

#include "CoreException.h"
#include "CoreOption.h"
#include "TAVOList.h"

namespace zorvo {

namespace {

// Turns the list item under a cursor into a Variable. The natural get follows the item's own type;
// the one taking a MetaType converts through the typed getters and falls back on the natural one
// for variants. Buffers made by a getter are handed over to the Variable, while with the
// BORROW_BUFFER_ELEMENTS option some values point into the list buffer, which must then outlive
// them. Null items become None, or a zero or empty value where a non-null kind is asked for.
const byte* payload(const ListItem* it) { return it->m_buffer + it->m_dataOffset; }
size_t payloadLength(const ListItem* it) { return static_cast<size_t>(it->m_dataLength); }

bool isTextItem(const ListItem* it) {
    return it->m_type == ListType::ITEM_BYTES || it->m_type == ListType::ITEM_OREF_BYTES;
}

// Separates the undefined item from a typed null. It decodes to None even when a non-null kind is
// requested, where a typed null would give a default value.
bool isUndefinedItem(const ListItem* it) {
    return it->m_isNull && it->m_type == ListType::ITEM_UNDEF;
}

// 7-bit text of a text item as CCHARS (or CCHARS_OREF), borrowing the list
// buffer with the option on.
Variable* sevenBitText(const ListItem* it, bool isOref) {
    const char* p = reinterpret_cast<const char*>(payload(it));
    // Borrowing is possible because 7-bit text needs no conversion: the payload bytes are already
    // the characters.
    return Variable::new_string(isOref, p, payloadLength(it),
                                CoreOption::get_BORROW_BUFFER_ELEMENTS() ? Variable::BORROW_DATA
                                                                         : Variable::COPY_DATA);
}

// Text as WCHARS, or UCHARS with the UTF-16 option, always owned.
Variable* wideText(ListItem* it, TAVOLocale locale, bool isOref) {
    // The getter fills the pointer with a new[] array and the Variable takes it over, so nothing
    // is freed here. Numeric items work as well and arrive as their number text.
    size_t n = 0;
    if (CoreOption::get_CHAR16_OUT()) {
        const char16_t* u = nullptr;
        DBList::get(&u, n, it, locale);
        return Variable::new_string_TRANSFER(isOref, u, n);
    }
    const wchar_t* w = nullptr;
    DBList::get(&w, n, it, locale);
    return Variable::new_string_TRANSFER(isOref, w, n);
}

// A buffer from a getter: taken over when the getter made it, borrowed when
// it points into the list.
Variable* bytesValue(const byte* p, size_t n, bool owned) {
    return owned ? Variable::new_bytes_TRANSFER(p, n) : Variable::new_bytes_BORROW(p, n);
}

// Whatever is neither DATE nor TIME counts as DATETIME, so callers must have narrowed the type to
// these three first.
Variable::Type dateKind(MetaType type) {
    return type == MetaType::DATE ? Variable::DATE
                                  : type == MetaType::TIME ? Variable::TIME : Variable::DATETIME;
}

}  // namespace

Variable* DBList::get(ListItem* it, TAVOLocale locale, bool asBytes) {
    // A negative length gives a null pointer and not a None value, so callers must be able to tell
    // the two apart.
    if (it->m_dataLength < 0) return nullptr;
    // Asked before the null test, so with asBytes a null item gives empty bytes and not None. The
    // payload is copied as stored, with no decoding by type.
    if (asBytes) {
        return Variable::new_bytes_COPY(payload(it), it->m_isNull ? 0 : payloadLength(it));
    }
    if (it->m_isNull) return Variable::new_none();
    switch (it->m_type) {
    case ListType::ITEM_BYTES:
    case ListType::ITEM_OREF_BYTES: {
        const bool isOref = it->m_type == ListType::ITEM_OREF_BYTES;
        // Plain 7-bit text reads the same whatever the locale, so the conversion by code page is
        // needed only when a high byte occurs.
        if (isSevenBit(payload(it), payloadLength(it))) return sevenBitText(it, isOref);
        return wideText(it, locale, isOref);
    }
    case ListType::ITEM_UNICODE:
    case ListType::ITEM_OREF_UNICODE:
        return wideText(it, locale, it->m_type == ListType::ITEM_OREF_UNICODE);
    case ListType::ITEM_POSINT:
    case ListType::ITEM_NEGINT: {
        int64_t v;
        read(v, payload(it), payloadLength(it), it->m_type);
        return Variable::new_integer(static_cast<long long>(v));
    }
    case ListType::ITEM_POSNUM:
    case ListType::ITEM_NEGNUM: {
        int64_t m;
        int e;
        read(m, e, payload(it), payloadLength(it), it->m_type);
        // Mantissa and exponent are passed on unevaluated: 125 with exponent -2 stays that pair.
        return Variable::new_decimal(static_cast<long long>(m), e);
    }
    case ListType::ITEM_DOUBLE:
    case ListType::ITEM_COMPACT_DOUBLE: {
        double d;
        read(d, payload(it), payloadLength(it), it->m_type);
        return Variable::new_double(d);
    }
    default:
        throw CoreException(ERROR_UNKNOWN_TYPE,
                            "type detected : " + std::to_string(static_cast<unsigned>(it->m_type)));
    }
}

Variable* DBList::get(MetaType type, ListItem* it, TAVOLocale locale, bool asBytes) {
    if (isUndefinedItem(it)) return Variable::new_none();
    if (type < MetaType::NONE || type == MetaType::TUPLE || type > MetaType::TIME) {
        // Nothing to decode in a null item; anything else has no decoding.
        if (it->m_isNull && type >= MetaType::TUPLE) return Variable::new_none();
        throw CoreException(ERROR_UNSUPPORTED,
                            "No decoding for MetaType " + std::to_string(static_cast<int>(type)));
    }
    if (type == MetaType::NONE) return Variable::new_none();
    const bool isNull = it->m_isNull;
    // The non-null kinds lie exactly 8 above their nullable partners in MetaType, so subtracting 8
    // lets both share one case below. Changing the order of that enum would break this mapping.
    const bool nonNull = type >= MetaType::NON_NULL_BOOL && type <= MetaType::NON_NULL_VARIANT;
    const MetaType kind = nonNull ? static_cast<MetaType>(type - 8) : type;
    // Past this point a null item means that a non-null kind or a variant was asked for, so each
    // case supplies its own default, such as false, 0 or an empty string.
    if (isNull && !nonNull && kind != MetaType::VARIANT) return Variable::new_none();

    switch (kind) {
    case MetaType::BOOL: {
        bool b = false;
        if (!isNull) get(b, it);
        return Variable::new_bool(b);
    }
    case MetaType::BYTES: {
        if (isNull) return Variable::new_bytes_COPY(nullptr, 0);
        const byte* p = nullptr;
        size_t n = 0;
        // The getter reports whether it made the buffer; bytesValue needs that to choose between
        // taking over and borrowing. A numeric item arrives as its number text, and the Unicode
        // flag is not passed on.
        bool isUnicode = false, owned = true;
        get(&p, n, it, isUnicode, &owned);
        return bytesValue(p, n, owned);
    }
    case MetaType::INTEGER: {
        if (isNull) return Variable::new_integer(0LL);
        int64_t v = 0;
        // Stays empty while the value fits 64 bits; otherwise it holds the digits, from which the
        // Variable is built instead.
        std::string bigint;
        get(v, bigint, it);
        return bigint.empty() ? Variable::new_integer(static_cast<long long>(v))
                              : Variable::new_integer(bigint.c_str());
    }
    case MetaType::DOUBLE: {
        double d = 0.0;
        if (!isNull) get(d, it);
        return Variable::new_double(d);
    }
    case MetaType::DECIMAL: {
        if (isNull) return Variable::new_decimal(0LL, 0);
        int64_t m = 0;
        int e = 0;
        // Filled when the value has no decimal form; the Variable is then built from this text and
        // not from the mantissa.
        std::string notFinite;
        get(m, e, notFinite, it);
        return notFinite.empty() ? Variable::new_decimal(static_cast<long long>(m), e)
                                 : Variable::new_decimal(notFinite.c_str(), e);
    }
    case MetaType::STRING:
        if (isNull) return Variable::new_string("", 0);
        // Only 8-bit text can take the short way. An object reference comes out as an ordinary
        // string here, since isOref is passed as false.
        if (isTextItem(it) && isSevenBit(payload(it), payloadLength(it))) {
            return sevenBitText(it, false);
        }
        return wideText(it, locale, false);
    case MetaType::TAVOLIST: {
        // Built with the reader's locale and compact doubles off; bytes that
        // are not a list fail with 1031 in the constructor.
        TAVOList* list = isNull ? new TAVOList(locale, false)
                                : new TAVOList(payload(it), payloadLength(it), locale, false);
        return Variable::new_tavolist_TRANSFER(list);
    }
    case MetaType::VARIANT:
        if (isNull) {
            if (!nonNull) return Variable::new_none();
            // A null bytes item stays a raw-bytes value, just an empty one, like its non-null
            // counterpart below. Null items of other types go to the natural decoding, which gives
            // None or, with asBytes, empty bytes.
            if (it->m_type == ListType::ITEM_BYTES) return Variable::new_rawbytes_TRANSFER(nullptr, 0, locale);
            return get(it, locale, asBytes);
        }
        // Plain bytes items may be text or binary, so the value keeps the raw bytes together with
        // the locale. Other types, object references included, decode naturally.
        if (it->m_type == ListType::ITEM_BYTES) {
            const size_t n = payloadLength(it);
            if (CoreOption::get_BORROW_BUFFER_ELEMENTS()) {
                return Variable::new_rawbytes_BORROW(payload(it), n, locale);
            }
            // The Variable takes this array over, so it is not freed here.
            byte* copy = new byte[n];
            std::memcpy(copy, payload(it), n);
            return Variable::new_rawbytes_TRANSFER(copy, n, locale);
        }
        return get(it, locale, asBytes);
    default: {  // DATETIME, DATE, TIME
        if (isNull) return Variable::new_none();
        const char* p = nullptr;
        size_t n = 0;
        // Date text comes from the 8-bit getter: numbers arrive as owned number text, and a
        // Unicode item makes the getter throw.
        bool owned = true;
        get(&p, n, it, locale, &owned);
        if (!owned && it->m_type != ListType::ITEM_BYTES) {
            // Only plain text items lend their bytes; an object reference is copied.
            return Variable::new_datetime_common(p, n, dateKind(kind), Variable::COPY_DATA);
        }
        // The ownership mode must follow the getter's answer: a borrowed pointer passed as a
        // transfer would have the Variable free part of the list buffer.
        return Variable::new_datetime_common(
            p, n, dateKind(kind), owned ? Variable::TRANSFER_OWNERSHIP : Variable::BORROW_DATA);
    }
    }
}

}  // namespace zorvo
