// Fuzz entry point of native reply decoding. The first byte chooses the
// result type (bits 0-4) and a global code (bit 5); the rest is a reply
// body, decoded with two by-reference boxes among the arguments on a
// connection that never connects, behind a minimal host that makes a proxy
// for every unknown object reference. The same body is then read as a
// "Y9" reply and as a release reply. Errors are expected; crashes,
// overreads, leaks and hangs are not.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Connection.h"
#include "CoreException.h"
#include "ExtensionCallback.h"
#include "ListReader.h"
#include "NativeProtocol.h"
#include "TAVO.h"
#include "TAVOReference.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

// The host's objects: proxies are slots of this array, never freed.
char s_proxies[4];
int s_nextProxy = 0;

Variable* host(ExtensionCallbackCode code, Variable*, Variable*) {
    if (code == CREATE_TAVOOBJECT) return Variable::new_extension_object(&s_proxies[s_nextProxy++ % 4]);
    return Variable::new_none();
}

struct Released {
    void operator()(CoreObject* o) const { o->decrement_reference_count(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ExtensionCallback::functionPointer_extensionCallback.store(&host);
    static Connection* connection = Connection::createConnection();
    const MetaType type = static_cast<MetaType>(data[0] % 21);
    const bool global = (data[0] & 0x20) != 0;
    // An exact-size copy, so any overread is reported.
    std::vector<byte> body(data + 1, data + size);
    byte* bytes = body.empty() ? nullptr : body.data();

    std::unique_ptr<TAVOReference, Released> first(new TAVOReference(nullptr, NONE));
    std::unique_ptr<TAVOReference, Released> second(new TAVOReference(nullptr, NONE));
    const std::unique_ptr<Variable> args(Variable::new_array(3, Variable::new_tavoreference(first.get()),
                                                             Variable::new_integer(1),
                                                             Variable::new_tavoreference(second.get())));
    try {
        ListReader reply(bytes, body.size(), Unicode);
        delete TAVO::readReply(*connection, reply, global, type, args.get());
    } catch (const CoreException&) {
    }
    if (first->value() == nullptr || second->value() == nullptr) std::abort();
    try {
        ListReader reply(bytes, body.size(), Unicode);
        NativeProtocol::readNewObjectReply(reply);
    } catch (const CoreException&) {
    }
    try {
        ListReader reply(bytes, body.size(), Unicode);
        NativeProtocol::readReleaseReply(reply);
    } catch (const CoreException&) {
    }
    connection->registry_remove_all();
    return 0;
}
