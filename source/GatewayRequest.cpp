// The dynamic-execution request bodies on bytes (see GatewayRequest.h).

#include "GatewayRequest.h"

#include "CoreException.h"
#include "GatewayCode.h"
#include "ListReader.h"
#include "NativeProtocol.h"
#include "TAVO.h"

namespace zorvo {

namespace {

// The items the rest of the body could hold: each takes at least one byte.
size_t itemsLeft(const ListReader& body) {
    // Both positions are signed 64-bit, so an offset at or past the end gives 0 instead of
    // wrapping to a huge size. With the end at 120 and the offset at 100, 20 items at most could
    // follow.
    const int64_t end = static_cast<int64_t>(body.getListItem()->m_listBufferEnd);
    const int64_t at = body.getOffset();
    return at < end ? static_cast<size_t>(end - at) : 0;
}

}  // namespace

std::vector<GatewayRequest::IOREF> GatewayRequest::readClosedList(ListReader& body) {
    std::vector<IOREF> closed;
    // A zero or negative count reads nothing and gives an empty list.
    for (int64_t n = body.getInt(); n > 0; --n) closed.push_back(static_cast<IOREF>(body.getInt()));
    return closed;
}

size_t GatewayRequest::readArgumentCount(ListReader& body) {
    const int64_t argc = body.getInt();
    // The sign is tested first, since a negative count cast to unsigned would be huge. The upper
    // limit is only a bound: a count that passes may still exceed the items present, which
    // readArgument detects at the end of the body.
    if (argc < 0 || static_cast<uint64_t>(argc) > itemsLeft(body))
        throw CoreException(ERROR_BAD_ARG, L"Invalid argument count " + std::to_wstring(argc));
    return static_cast<size_t>(argc);
}

// Reads only the leading items and leaves the body at whatever follows them, such as the first
// argument. Fields that a request type doesn't carry keep Head's defaults, as does the whole Head
// for other types.
GatewayRequest::Head GatewayRequest::readHead(int type, ListReader& body) {
    Head head;
    switch (type) {
    case DYNAMIC_EXECUTE_CONSTRUCTOR:
        // The new object's number comes before the class name on the wire, so it must be read
        // first.
        head.newOref = static_cast<IOREF>(body.getInt());
        head.primary.reset(body.getVariable(NULLABLE_STRING));
        head.argc = readArgumentCount(body);
        break;
    case DYNAMIC_EXECUTE_SET:
    case DYNAMIC_EXECUTE_GET:
        head.primary.reset(body.getVariable(NULLABLE_STRING));
        head.member.reset(body.getVariable(NULLABLE_STRING));
        break;
    case DYNAMIC_EXECUTE_METHOD:
        // A null item is an empty class name here.
        head.primary.reset(body.getVariable(NON_NULL_STRING));
        head.member.reset(body.getVariable(NULLABLE_STRING));
        head.argc = readArgumentCount(body);
        break;
    default:
        break;
    }
    return head;
}

GatewayRequest::IOREF GatewayRequest::orefOfScopeText(const std::wstring& text) {
    const size_t at = text.find(L'@');
    const std::wstring digits = text.substr(0, at);
    if (digits.empty()) return 0;
    for (wchar_t c : digits)
        if (c < L'0' || c > L'9') return 0;
    return NativeProtocol::parseOref(digits);
}

GatewayRequest::IOREF GatewayRequest::get_oref_from_primary_scope(const Variable* classname_or_oref) {
    if (classname_or_oref == nullptr || classname_or_oref->is_none())
        throw CoreException(ERROR_BAD_ARG, L"Classname or OREF cannot be null");
    if (!classname_or_oref->is_string()) throw CoreException(ERROR_BAD_ARG, L"Invalid Classname or OREF");
    // The converted variable is a separate object owned here; the caller's argument is left as it
    // was.
    const std::unique_ptr<Variable> wide(classname_or_oref->convert_to_wstring_variable());
    return orefOfScopeText(wide->get_wstring());
}

Variable* GatewayRequest::readArgument(Connection& connection, ListReader& body, MetaType type) {
    // An argument the request promised must be there; a missing one is not
    // a NONE argument.
    if (body.isEnd()) throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
    // The item is still consumed, so that the next argument is read from its own position.
    if (type == NONE) {
        body.next();
        return Variable::new_none();
    }
    return TAVO::readResult(connection, body, type, false);
}

bool ends_with(const std::wstring& value, const std::wstring& ending) {
    // The size test guards the subtraction, which would wrap for an ending longer than the value.
    return value.size() >= ending.size() && value.compare(value.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace zorvo
