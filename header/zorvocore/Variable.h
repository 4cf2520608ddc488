// Variable: the one typed value that crosses every interface of the core
// library (binding calls, native-call arguments and results, decoded list
// elements, SQL parameters and columns). Created on the heap by the static
// factories below and deleted with plain `delete` by whoever owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvocore/CollectionType.h"
#include "zorvocore/Export.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/TAVOLocale.h"

namespace zorvo {

class CoreObject;

// Ownership:
// - Every factory and clone returns a new Variable* that the caller owns.
// - A value owns its buffer when m_bOwnsBuffer is set; buffers are not
//   terminated, m_iLength alone gives their extent. A borrowed buffer must
//   outlive the value (or the value must be persist()ed first).
// - A value of a counted-object kind (CORE_OBJECT, TAVOLIST, TAVOREFERENCE)
//   made by a factory, a deep copy or a decoder owns one reference of its
//   object whatever mode built it; only make_clone_BORROW() owns none.
//   EXT_OBJECT never owns its host object.
// - An ARRAY owns its slot array and every non-null element; a METATYPE owns
//   its class-name value.
// The fields are public because the record's layout is part of the binary
// interface; code should still build values through the factories, which
// keep the invariants above.
class ZORVO_EXPORT Variable {
public:
    enum Type : int32_t {
        NONE = 0,
        BOOL = 1,
        INT64 = 2,
        INTEGER_CCHARS = 3,
        DOUBLE = 4,
        DECIMAL = 5,
        DECIMAL_CCHARS = 6,
        BYTES = 7,
        CCHARS = 8,
        CCHARS_OREF = 9,
        WCHARS = 10,
        WCHARS_OREF = 11,
        UCHARS = 12,
        UCHARS_OREF = 13,
        EXT_OBJECT = 14,
        CORE_OBJECT = 15,
        ARRAY = 16,
        TAVOLIST = 17,
        TAVOREFERENCE = 18,
        DATE = 19,
        TIME = 20,
        DATETIME = 21,
        RAWBYTES = 22,
        METATYPE = 23,
    };

    // How a factory that receives a buffer or a counted object takes it.
    enum Mode : int32_t {
        COPY_DATA = 0,           // buffer copied; object gets one more reference
        BORROW_DATA = 1,         // buffer pointed at, not owned; object: the caller's reference is taken over
        TRANSFER_OWNERSHIP = 2,  // buffer (from new[]) and object reference taken over
    };

    explicit Variable(Type type);
    ~Variable();
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    // Values are made and freed in great numbers (one per decoded list item),
    // so their blocks come from a small cache of each thread's freed ones
    // before the general heap. A block may be freed on another thread than
    // the one that made it. These are exported with the class, so `new` and
    // `delete` of a Variable pair up whether a binding or the core runs them.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // ---- Factories (all static; the caller owns the result) ----
    // Buffer factories by mode: COPY_DATA allocates `len` elements, copies
    // them from `p` when `p` is not null and zero-fills them otherwise;
    // BORROW_DATA stores `p`; TRANSFER_OWNERSHIP stores `p` and will release
    // it with delete[]. A null `p` borrowed or transferred gives length 0.

    static Variable* new_none();
    static Variable* new_bool(bool value);

    static Variable* new_integer(int value);
    static Variable* new_integer(long value);
    static Variable* new_integer(long long value);
    static Variable* new_integer(size_t value);  // same bits as a signed 64-bit value
    static Variable* new_integer(MetaType value);
    static Variable* new_integer(TAVOLocale value);
    static Variable* new_integer(CollectionType value);
    // Digit text of an integer beyond 64 bits, copied up to its NUL.
    static Variable* new_integer(const char* value);

    static Variable* new_decimal(int i, int scale);
    static Variable* new_decimal(long i, int scale);
    static Variable* new_decimal(long long i, int scale);
    // Mantissa as digit text, copied up to its NUL.
    static Variable* new_decimal(const char* p, int scale);

    static Variable* new_double(double d);

    static Variable* new_bytes(const unsigned char* p, size_t len, Mode mode);
    static Variable* new_bytes_COPY(const unsigned char* p, size_t len);
    static Variable* new_bytes_BORROW(const unsigned char* p, size_t len);
    static Variable* new_bytes_TRANSFER(const unsigned char* p, size_t len);

    // Bytes of text in the server code page `locale`.
    static Variable* new_rawbytes_TRANSFER(const unsigned char* p, size_t len, TAVOLocale locale);
    static Variable* new_rawbytes_BORROW(const unsigned char* p, size_t len, TAVOLocale locale);

    // 8-bit text (CCHARS, or CCHARS_OREF for an object reference). The
    // forms without a mode copy; a NUL-terminated null pointer is empty.
    static Variable* new_string(bool isOref, const char* p, size_t len, Mode mode);
    static Variable* new_string(const char* p, size_t len, Mode mode);
    static Variable* new_string(const char* p);
    static Variable* new_string(const char* p, size_t len);
    static Variable* new_string(const std::string& s);
    static Variable* new_string_BORROW(const char* p, size_t len);
    static Variable* new_string_TRANSFER(const char* p, size_t len);

    // Wide text (WCHARS / WCHARS_OREF); `len` counts wide characters.
    static Variable* new_string(bool isOref, const wchar_t* p, size_t len, Mode mode);
    static Variable* new_string(const wchar_t* p, size_t len, Mode mode);
    static Variable* new_string(const wchar_t* p);
    static Variable* new_string(const wchar_t* p, size_t len);
    static Variable* new_string(const std::wstring& s);
    static Variable* new_string_BORROW(const wchar_t* p, size_t len);
    static Variable* new_string_TRANSFER(const wchar_t* p, size_t len);
    static Variable* new_string_TRANSFER(bool isOref, const wchar_t* p, size_t len);

    // UTF-16 text (UCHARS / UCHARS_OREF); `len` counts 16-bit units.
    static Variable* new_string(bool isOref, const char16_t* p, size_t len, Mode mode);
    static Variable* new_string(const char16_t* p, size_t len, Mode mode);
    static Variable* new_string(const char16_t* p);
    static Variable* new_string(const char16_t* p, size_t len);
    static Variable* new_string(const std::u16string& s);
    static Variable* new_string_BORROW(const char16_t* p, size_t len);
    static Variable* new_string_TRANSFER(const char16_t* p, size_t len);
    static Variable* new_string_TRANSFER(bool isOref, const char16_t* p, size_t len);

    // `len` null slots.
    static Variable* new_array(size_t len);
    // `len` slots filled from `first` and the next len - 1 Variable*
    // arguments; the array owns them. With len 0 the caller keeps `first`.
    static Variable* new_array(size_t len, Variable* first, ...);

    // Counted objects: the value always ends up owning one reference.
    static Variable* new_core_object(CoreObject* p, Mode mode);
    static Variable* new_core_object(CoreObject* p);
    static Variable* new_core_object_TRANSFER(CoreObject* p);
    static Variable* new_tavolist(CoreObject* pList, Mode mode);
    static Variable* new_tavolist(CoreObject* pList);
    static Variable* new_tavolist_TRANSFER(CoreObject* pList);
    static Variable* new_tavoreference(CoreObject* pReference, Mode mode);
    static Variable* new_tavoreference(CoreObject* pReference);
    static Variable* new_tavoreference_TRANSFER(CoreObject* pReference);

    // An opaque host object; never owned.
    static Variable* new_extension_object(void* p);

    // Date, time and timestamp text, taken up to its NUL.
    static Variable* new_datetime_common(const char* p, size_t length, Type type, Mode mode);
    static Variable* new_date(const char* p, Mode mode);
    static Variable* new_date_COPY(const char* p);
    static Variable* new_date_BORROW(const char* p);
    static Variable* new_date_TRANSFER(const char* p);
    static Variable* new_time(const char* p, Mode mode);
    static Variable* new_time_COPY(const char* p);
    static Variable* new_time_BORROW(const char* p);
    static Variable* new_time_TRANSFER(const char* p);
    static Variable* new_datetime(const char* p, Mode mode);
    static Variable* new_datetime_COPY(const char* p);
    static Variable* new_datetime_BORROW(const char* p);
    static Variable* new_datetime_TRANSFER(const char* p);

    // Takes ownership of `classname` (may be null).
    static Variable* new_metatype(MetaType metatype, Variable* classname);
    static Variable* new_metatype(MetaType metatype);

    // ---- Accessors ----
    Type get_type() const { return m_iType; }
    size_t get_length() const { return m_iLength; }
    int get_scale() const { return m_iScale; }
    TAVOLocale get_locale() const { return m_locale; }
    int64_t get_int64() const { return m_iData; }
    double get_double() const { return m_dData; }
    char* get_char_buffer() const { return m_cData; }
    wchar_t* get_wchar_buffer() const { return m_wData; }
    char16_t* get_char16_buffer() const { return m_uData; }
    unsigned char* get_bytes() const { return m_bData; }
    void* get_pointer() const { return m_pData; }
    CoreObject* get_core_object() const { return static_cast<CoreObject*>(m_pData); }
    MetaType get_metatype() const { return m_MetaType; }
    Variable* get_metatype_classname() const { return static_cast<Variable*>(m_pData); }
    std::string get_string() const { return m_iLength ? std::string(m_cData, m_iLength) : std::string(); }
    std::wstring get_wstring() const { return m_iLength ? std::wstring(m_wData, m_iLength) : std::wstring(); }
    std::u16string get_u16string() const {
        return m_iLength ? std::u16string(m_uData, m_iLength) : std::u16string();
    }
    // The element at `index`, or null for a non-array or an index past the end.
    Variable* get_array_item(size_t index) const {
        return m_iType == ARRAY && index < m_iLength ? m_vData[index] : nullptr;
    }

    // ---- Predicates ----
    bool is_none() const { return m_iType == NONE; }
    bool is_string() const { return m_iType == CCHARS || m_iType == WCHARS || m_iType == UCHARS; }
    bool is_oref() const { return m_iType == CCHARS_OREF || m_iType == WCHARS_OREF || m_iType == UCHARS_OREF; }
    bool is_empty_string() const { return is_string() && m_iLength == 0; }
    bool is_empty_bytes() const { return (m_iType == BYTES || m_iType == RAWBYTES) && m_iLength == 0; }
    // NONE, or a text, bytes or array value without elements.
    bool is_empty() const;
    // Everything but host and core objects, arrays, lists, references and metatypes.
    bool is_datatype() const { return (m_iType >= NONE && m_iType <= UCHARS_OREF) || (m_iType >= DATE && m_iType <= RAWBYTES); }

    // ---- Operations ----
    // On an ARRAY with `index` in range: stores `new_value` (now owned by
    // the array) and returns the previous element, which is the caller's.
    // Otherwise stores nothing and returns null.
    Variable* set_array_item(size_t index, Variable* new_value);

    bool equals(const Variable* variable) const;
    bool equals(const char* string_to_be_compared) const;

    // A deep copy that owns everything it holds.
    Variable* make_clone_COPY() const;
    // A shallow view that owns nothing; valid only while `this` lives.
    Variable* make_clone_BORROW() const;

    // Makes a value that borrows its buffer (or, for a borrowed clone, its
    // elements or object) own a copy, so it outlives the source. Array
    // elements are persisted too.
    void persist();

    // Display text; numbers are formatted independently of the C locale.
    std::wstring toString() const;

    // ---- Conversions ----
    // Each returns a new value of the wanted kind, owned by the caller, or
    // null when the source type has no such conversion; the source is never
    // changed. Numbers beyond 64 bits come back as digit text
    // (INTEGER_CCHARS, DECIMAL_CCHARS). Text is read as the server reads
    // numbers: a numeric prefix, the rest ignored. Bytes are first decoded
    // with the code page in the auxiliary word (0: each byte is the
    // character of the same value); a code page without a conversion is
    // ERROR_UNSUPPORTED.
    Variable* convert_to_bool_variable() const;
    // INT64, or INTEGER_CCHARS beyond 64 bits. A double NaN or infinity is
    // ERROR_NAN_TO_INT / ERROR_INF_TO_INT.
    Variable* convert_to_integer_variable() const;
    Variable* convert_to_double_variable() const;
    // DECIMAL, or DECIMAL_CCHARS for values without a 64-bit mantissa
    // ("INF", "NAN", "-0", digits).
    Variable* convert_to_decimal_variable() const;
    Variable* convert_to_bytes_variable() const;
    // CCHARS for numbers and 8-bit text; wide and UTF-16 text keep their
    // width; bytes with characters beyond 7 bits are decoded (UCHARS when
    // the CHAR16_OUT option is on, else WCHARS).
    Variable* convert_to_string_variable() const;
    // WCHARS; null for bytes in a code page that cannot be converted.
    Variable* convert_to_wstring_variable() const;
    // A TAVOLIST value: bytes and 8-bit text are read as an encoded list
    // (ERROR_NOT_LIST otherwise); a list value refers to the same list.
    Variable* convert_to_tavolist_variable() const;

    // The 64-bit integer / double the value converts to. ERROR_BAD_ARG when
    // the value has no such conversion (or is NONE), ERROR_LARGE_ARG when the
    // integer does not fit 64 bits.
    int64_t convert_to_int64() const;
    double convert_to_double() const;

    // Writes the value as wide text into the caller's `buffer` of
    // `buffer_size` units and returns the number of units of text, or -1
    // when it does not fit or has no text form. Text and numbers are
    // followed by a 0 unit that the result does not count; 8-bit text that
    // does not fit with its 0 unit gives 0 and writes nothing; bytes in a
    // code page other than 0 are written without a 0 unit.
    int output_to_wstring(wchar_t* buffer, size_t buffer_size) const;
    // The same, as a WCHARS value that borrows `buffer` (null on -1); the
    // buffer must outlive it.
    Variable* output_to_wstring_as_variable(wchar_t* buffer, size_t buffer_size) const;

    // A WCHARS value owning a new array of `strLen` + 1 units: each byte of
    // `str` zero-extended, then a 0 unit; its length is `strLen`. Releases
    // `str` (from new[]) with delete[] when `to_deallocate` is set.
    static Variable* widen_to_wstring(const char* str, size_t strLen, bool to_deallocate);
    // ---- end of conversions ----

    // ---- Fields (layout fixed) ----
    // An ARRAY owning its slots got them from new_array, sized by its
    // length: change items with set_array_item, never the slot array or the
    // length.
    Type m_iType;
    size_t m_iLength;
    bool m_bOwnsBuffer;
    union {
        int m_iScale;
        TAVOLocale m_locale;
        MetaType m_MetaType;
    };
    union {
        void* m_pData;
        int64_t m_iData;
        double m_dData;
        char* m_cData;
        wchar_t* m_wData;
        char16_t* m_uData;
        Variable** m_vData;
        unsigned char* m_bData;
    };
};

}  // namespace zorvo
