// TAVOList: reading items back as values, and the "$lb(...)" text that
// prints a list with its nested lists.

#include <memory>

#include "CoreException.h"
#include "DBList.h"
#include "TAVOList.h"

namespace zorvo {

namespace {

// Nesting depth down to which toString prints byte items that hold a list
// as lists; deeper ones print as text. Bounds both the recursion and the
// work a hostile, deeply nested list can cause.
constexpr int kMaxPrintDepth = 32;

void appendItems(std::wstring& text, const byte* buffer, size_t size, TAVOLocale locale, int depth) {
    text += L"$lb(";
    ListItem it(buffer, size);
    bool first = true;
    while (it.hasNext()) {
        DBList::getListElement(&it);
        if (!first) text += L',';
        first = false;
        if (it.m_isNull) {
            text += L"\"\"";
            continue;
        }
        const byte* payload = buffer + it.m_dataOffset;
        const auto length = static_cast<size_t>(it.m_dataLength);
        if (it.m_type == ListType::ITEM_BYTES && depth < kMaxPrintDepth && DBList::isList(payload, length)) {
            // A nested list is read as the byte constructor would read it:
            // with the Unicode-server locale.
            appendItems(text, payload, length, Unicode, depth + 1);
            continue;
        }
        std::unique_ptr<Variable> value(DBList::get(&it, locale, false));
        if (value == nullptr)
            text += L"(null)";
        else if (value->is_none())
            text += L"\"\"";
        else
            text += value->toString();
    }
    text += L')';
}

}  // namespace

Variable* TAVOList::get(int index, MetaType type) {
    checkPosition(index);
    ListItem it(m_buffer.get(), m_listSize);
    it.m_nextOffset = m_offsetList[static_cast<size_t>(index) - 1];
    DBList::getListElement(&it);
    std::unique_ptr<Variable> value(DBList::get(type, &it, m_locale, false));
    // A borrowed value would dangle as soon as the buffer moves.
    if (value != nullptr) value->persist();
    m_currentIndex = index - 1;
    return value.release();
}

std::wstring TAVOList::toString() const {
    std::wstring text;
    appendItems(text, m_buffer.get(), m_listSize, m_locale, 0);
    return text;
}

}  // namespace zorvo
