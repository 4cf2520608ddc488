// Writes a Variable as list items: each kind through the item writer of its
// value, an ARRAY as its elements one after another. Used by the list
// writer and TAVOList.

#include "DBList.h"

#include "CoreException.h"
#include "TAVOList.h"

namespace zorvo {

void DBList::set(const Variable* item, byte* buffer, size_t& offset, TAVOLocale locale,
                 bool compDouble) {
    if (item == nullptr) {
        setNull(buffer, offset);
        return;
    }
    const size_t len = item->get_length();
    switch (item->get_type()) {
    case Variable::NONE:
        setNull(buffer, offset);
        return;
    case Variable::BOOL:
    case Variable::INT64:
        stuffInt(item->m_iData, buffer, offset);
        return;
    case Variable::INTEGER_CCHARS:
    case Variable::DATE:
    case Variable::TIME:
    case Variable::DATETIME:
    case Variable::CCHARS:
        set(item->m_cData, len, buffer, offset, false, locale);
        return;
    case Variable::CCHARS_OREF:
        set(item->m_cData, len, buffer, offset, true, locale);
        return;
    case Variable::DOUBLE:
        set(item->m_dData, buffer, offset, compDouble);
        return;
    case Variable::DECIMAL:
        set(item->m_iData, item->m_iScale, buffer, offset);
        return;
    case Variable::DECIMAL_CCHARS:
        set(item->m_cData, len, item->m_iScale, buffer, offset);
        return;
    case Variable::BYTES:
    case Variable::RAWBYTES:
        set(item->m_bData, len, false, buffer, offset, false);
        return;
    case Variable::WCHARS:
    case Variable::WCHARS_OREF:
        set(item->m_wData, len, buffer, offset, item->get_type() == Variable::WCHARS_OREF, locale);
        return;
    case Variable::UCHARS:
    case Variable::UCHARS_OREF:
        set(item->m_uData, len, buffer, offset, item->get_type() == Variable::UCHARS_OREF, locale);
        return;
    case Variable::ARRAY: {
        // All elements or none: a failing element leaves the offset as it was.
        size_t off = offset;
        for (size_t i = 0; i < len; ++i) set(item->m_vData[i], buffer, off, locale, compDouble);
        offset = off;
        return;
    }
    case Variable::TAVOLIST: {
        // One byte item holding the nested list's encoded bytes.
        const auto* list = dynamic_cast<const TAVOList*>(item->get_core_object());
        if (list == nullptr) throw CoreException(ERROR_BAD_ARG, std::string("TAVOList value without a list"));
        if (list->isCompactDoubleEnabled() && !compDouble) throw CoreException(ERROR_COMP_DOUBLE);
        set(list->data(), list->size(), false, buffer, offset, false);
        return;
    }
    default:
        throw CoreException(ERROR_UNKNOWN_ARG);
    }
}

}  // namespace zorvo
