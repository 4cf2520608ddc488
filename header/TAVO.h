// TAVO: native access on a connection. Each execute() sends one native
// request (globals, functions, class methods, routines, procedures, object
// methods and properties, locks, transactions) and decodes its reply. Host
// objects among the arguments go to the server as object references through
// the connection's registries; by-reference boxes (TAVOReference) receive
// the server's new values. Created by Connection::createTavo for the
// binding.
//
// The request body and the reply are built and read by the static members
// writeBody() and readReply() on a plain writer and reader, so that they can
// be tested and fuzzed on bytes; execute() puts them around one exchange.
#pragma once

#include <memory>

#include "zorvocore/CoreObject.h"
#include "zorvocore/MetaType.h"
#include "zorvocore/NativeCode.h"

namespace zorvo {

class Connection;
class InStream;
class ListReader;
class ListWriter;
class OutStream;
class Variable;

class TAVO : public CoreObject {
public:
    // A native-access object with one reference (the creator's) and a
    // request and a reply stream of its own, bound to `connection`, which
    // must outlive it (its count is not raised: the binding keeps the
    // connection alive while it uses the object).
    explicit TAVO(Connection* connection);
    ~TAVO() override;

    // One native request and its decoded reply; the result is the caller's.
    // Any of the four values may be null; they stay the caller's. Boxes
    // among `args` hold the server's new values afterwards (non-global codes
    // only). A failure resets the request buffer and passes the error on;
    // references queued while the arguments were written stay queued.
    // Errors: ERROR_UNSUPPORTED (1029) for a host object or a box in a
    // global request, ERROR_UNKNOWN_ARG (1034) for an argument that is
    // neither data, a list, a host object nor a box, the server's error text
    // (1000) for an error status, and the stream's errors.
    Variable* execute(NativeCode sysio_code, MetaType return_type, Variable* primary, Variable* secondary,
                      Variable* args, Variable* post_values);

    // The steps of execute() on this object's own streams.
    void marshal_parameters(Variable* args, bool is_global_mode);
    void marshal_one_parameter(Variable* onearg, bool is_global_mode);
    Variable* unmarshal_returnvalue(MetaType return_type, bool is_global_mode);
    void process_reference_parameters(Variable* args, bool is_global_mode);
    void process_reference_one_parameter(Variable* onearg, bool is_global_mode);

    // ---- On bytes ----
    // Writes a native request body into `writer` (the header is the
    // caller's): primary, secondary, argument count and arguments, post
    // values. Host objects are given their references by `connection`'s
    // registries (which may ask the server for new ones on the connection's
    // own streams).
    static void writeBody(Connection& connection, ListWriter& writer, bool global, const Variable* primary,
                          const Variable* secondary, const Variable* args, const Variable* post_values);
    static void writeArguments(Connection& connection, ListWriter& writer, const Variable* args, bool global);
    static void writeArgument(Connection& connection, ListWriter& writer, const Variable* onearg, bool global);
    // Decodes a reply body from `reader`: the result as `return_type`
    // asks, then, for a non-global code, the new value of each box in
    // `args`. Object references become host objects through `connection`'s
    // registries. The result is the caller's; a reply without an item gives
    // NONE. With the borrowing option on, the result's text and bytes point
    // into the reader's buffer (boxes always get their own copy).
    static Variable* readReply(Connection& connection, ListReader& reader, bool global, MetaType return_type,
                               Variable* args);
    static Variable* readResult(Connection& connection, ListReader& reader, MetaType return_type, bool global);
    static void readReferences(Connection& connection, ListReader& reader, Variable* args, bool global);

private:
    static void readReference(Connection& connection, ListReader& reader, Variable* onearg);

    Connection* m_pConnection;
    std::unique_ptr<InStream> m_pInStream;
    std::unique_ptr<OutStream> m_pOutStream;
};

}  // namespace zorvo
