// Fuzz entry point of the list codec: arbitrary bytes go through the walker,
// the list check, every payload reader and both decoders into Variable. Built as a libFuzzer program, and
// as a replay program that runs the known-answer items and their cut-off
// prefixes in every test build.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CoreException.h"
#include "CoreOption.h"
#include "DBList.h"
#include "zorvocore/Variable.h"
#include "FuzzCheck.h"

using namespace zorvo;

namespace {

// A broken invariant must stop the fuzzer at once, with the input.
void readPayload(const ListItem& it) {
    const byte* p = it.m_buffer + it.m_dataOffset;
    const size_t n = static_cast<size_t>(it.m_dataLength);
    try {
        switch (it.m_type) {
        case ListType::ITEM_POSINT:
        case ListType::ITEM_NEGINT: {
            int64_t v;
            DBList::read(v, p, n, it.m_type);
            break;
        }
        case ListType::ITEM_POSNUM:
        case ListType::ITEM_NEGNUM: {
            int64_t m;
            int e;
            DBList::read(m, e, p, n, it.m_type);
            check(e >= -128 && e <= 127);
            break;
        }
        case ListType::ITEM_DOUBLE:
        case ListType::ITEM_COMPACT_DOUBLE: {
            double d;
            DBList::read(d, p, n, it.m_type);
            break;
        }
        case ListType::ITEM_BYTES:
        case ListType::ITEM_OREF_BYTES: {
            std::string s;
            DBList::read(s, p, n, it.m_type);
            check(s.size() == n);
            const char* c = nullptr;
            size_t len = 0;
            DBList::read(&c, len, p, n, it.m_type);
            check(len == n);
            if (!CoreOption::get_BORROW_BUFFER_ELEMENTS()) delete[] c;
            break;
        }
        case ListType::ITEM_UNICODE:
        case ListType::ITEM_OREF_UNICODE: {
            std::u16string u;
            DBList::read(u, p, n, it.m_type);
            const wchar_t* w = nullptr;
            size_t len = 0;
            DBList::read(&w, len, p, n, it.m_type);
            check(len == n / 2 && w[len] == 0);
            delete[] w;
            break;
        }
        default:
            break;
        }
    } catch (const CoreException& e) {
        // Over-long payloads are refused; nothing else may fail here.
        check(e.code() == ERROR_UNKNOWN_TYPE);
    }
}

// Both decoders must give a value or a CoreException, never anything else.
void decode(ListItem& it, TAVOLocale locale, MetaType meta) {
    try {
        delete DBList::get(&it, locale, false);
    } catch (const CoreException&) {
    }
    try {
        delete DBList::get(&it, locale, true);
    } catch (const CoreException&) {
    }
    try {
        delete DBList::get(meta, &it, locale, false);
    } catch (const CoreException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CoreOption::set_BORROW_BUFFER_ELEMENTS(size > 0 && (data[0] & 1));
    CoreOption::set_CHAR16_OUT(size > 0 && (data[0] & 2));

    static const TAVOLocale locales[] = {Unicode, iso8859_2, UTF_8, CP1251};
    const TAVOLocale locale = locales[size > 0 ? (data[0] >> 2) & 3 : 0];
    int item = 0;

    ListItem it(data, size);
    bool complete = true;
    while (it.hasNext()) {
        const int before = it.m_nextOffset;
        try {
            DBList::getListElement(&it);
        } catch (const CoreException& e) {
            check(e.code() == ERROR_END_OF_LIST);
            check(it.m_nextOffset == before);
            complete = false;
            break;
        }
        check(it.m_nextOffset > before);
        check(it.m_dataOffset >= before && it.m_dataLength >= 0);
        check(static_cast<size_t>(it.m_dataOffset) + static_cast<size_t>(it.m_dataLength) <=
              static_cast<size_t>(it.m_nextOffset));
        check(static_cast<size_t>(it.m_nextOffset) <= size);
        check(DBList::next(data, before, size) == it.m_nextOffset);
        readPayload(it);
        // The kind asked for varies with the item's place, so each one meets every MetaType.
        decode(it, locale, static_cast<MetaType>((item++ + (size > 1 ? data[1] : 0)) % 22));
    }
    check(DBList::isList(data, size) == complete);
    return 0;
}
