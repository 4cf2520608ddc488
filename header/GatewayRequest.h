// GatewayRequest: the bodies of the gateway's dynamic-execution requests
// (construct "YA", property set "YB" and get "YV", method "YU") read from a
// list reader without any socket, and the object reference that a request's
// first name may carry. The gateway's handlers are built on it; the request
// fuzz target drives it on bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ObjectRefs.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/Variable.h"

namespace zorvo {

class Connection;
class ListReader;

class GatewayRequest {
public:
    GatewayRequest() = delete;

    using IOREF = uint64_t;

    // The references of host objects the server has closed: a count, then
    // that many integers. Each must be there: a count beyond the body fails
    // at the first missing item (1035), so the count costs no memory of its
    // own. A negative count reads none.
    static std::vector<IOREF> readClosedList(ListReader& body);

    // What a request carries between the closed list and its arguments (or,
    // for "YB", its value). `primary` is the class name ("YA") or the
    // primary scope text; `member` the property or method name ("YA": none).
    // Values are the caller's.
    struct Head {
        IOREF newOref = 0;  // "YA": the reference the server gives the new object
        std::unique_ptr<Variable> primary;
        std::unique_ptr<Variable> member;
        size_t argc = 0;  // "YA", "YU"
    };
    // Reads the head of a request of `type` (one of the four). An argument
    // count that is negative, or larger than the items the body could still
    // hold, fails with ERROR_BAD_ARG before anything is allocated for it.
    static Head readHead(int type, ListReader& body);
    static size_t readArgumentCount(ListReader& body);

    // The reference a primary scope text names: the decimal digits before
    // the first "@" (or the end); 0 for a class name, i.e. a text with any
    // other character before that point, or an empty one. A null value (or
    // a NONE one) is ERROR_BAD_ARG "Classname or OREF cannot be null", any
    // value that is not a text ERROR_BAD_ARG "Invalid Classname or OREF";
    // digits beyond 64 bits fail as NativeProtocol::parseOref does.
    static IOREF get_oref_from_primary_scope(const Variable* classname_or_oref);
    // The same rule on a wide text ("%setall" names the server object by
    // "<digits>@<class>").
    static IOREF orefOfScopeText(const std::wstring& text);

    // The next item decoded as `type` asks, as an argument of a host call:
    // with the variant types an object reference becomes the host object for
    // it (`connection`'s registries; an EXT_OBJECT holding one host
    // reference for the caller), with the others a reference is released on
    // the server at once. Fails with 1035 when no item is left. The result
    // is the caller's.
    static Variable* readArgument(Connection& connection, ListReader& body, MetaType type);
};

// Whether `value` ends with `ending` (an empty ending always does).
bool ends_with(const std::wstring& value, const std::wstring& ending);

}  // namespace zorvo
