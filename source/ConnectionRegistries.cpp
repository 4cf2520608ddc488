// Connection: the object registries (host objects shown to the server, host
// proxies of server objects), the list of references waiting for release,
// the per-thread gateways and the native-access objects.
//
// Locking: every registry lookup or change takes the registry lock on its
// own; host calls and exchanges run without it, because the host may call
// back into the core (and remove proxies from other threads) and an
// exchange may serve server requests that use the registries.

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "Connection.h"
#include "CoreException.h"
#include "ExtensionCallback.h"
#include "Gateway.h"
#include "InStream.h"
#include "OutStream.h"
#include "StreamGateway.h"
#include "TAVO.h"
#include "zorvocore/Variable.h"

namespace zorvo {

std::atomic<Connection::ThreadGatewayMaker> Connection::threadGatewayMaker{&Gateway::makeThreadGateway};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;
using IOREF = Connection::IOREF;

// One host call about `object`; the wrapper is the core's and deleted
// plainly, the answer as the host's rule says.
void tellHost(ExtensionCallbackCode code, void* object) {
    const std::unique_ptr<Variable> wrapper(Variable::new_extension_object(object));
    ExtensionCallback::callAndDiscard(code, wrapper.get());
}

// The lowest reference of `object` in a reverse index.
template <typename Match>
IOREF lowestOf(const std::set<std::pair<const void*, IOREF>>& index, const void* object, Match&& match) {
    for (auto it = index.lower_bound({object, 0}); it != index.end() && it->first == object; ++it)
        if (match(it->second)) return it->second;
    return 0;
}

void erase(std::set<std::pair<const void*, IOREF>>& index, const void* object, IOREF oref) {
    index.erase({object, oref});
}

std::wstring pointerText(const void* p) {
    char text[2 + 16 + 1];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

}  // namespace

TAVO* Connection::createTavo() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    requireOpen();
    return new TAVO(this);
}

// ---- Host objects shown to the server ----

IOREF Connection::registry_NetRemoteObject_TAVOObject_get_oref_from_object(const Variable* ev_ext_object,
                                                                           const Variable* type) {
    const void* object = ev_ext_object->get_pointer();
    {
        Guard guard(lock_tavoobject_closed_oref);
        const IOREF shown = lowestOf(m_netRemoteByObject, object, [&](IOREF oref) {
            const Variable& stored = *m_registry_NetRemote_type.at(oref);
            return (stored.is_none() && type == nullptr) || stored.equals(type);
        });
        if (shown != 0) return shown;
        const IOREF proxy = lowestOf(m_tavoObjectByObject, object, [](IOREF) { return true; });
        if (proxy != 0) return proxy;
    }
    const IOREF oref = newServerObject();
    registry_NetRemoteObject_insert(oref, ev_ext_object, type);
    Guard guard(lock_tavoobject_closed_oref);
    queueRelease(oref);
    return oref;
}

IOREF Connection::newServerObject() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    requireOpen();
    NativeProtocol::writeNewObjectRequest(m_outstream->writer());
    exchangeOwnMessage();
    return NativeProtocol::readNewObjectReply(m_instream->reader());
}

void Connection::registry_NetRemoteObject_insert(IOREF oref, const Variable* ext_object, const Variable* type) {
    void* object = ext_object->get_pointer();
    {
        Guard guard(lock_tavoobject_closed_oref);
        if (m_registry_NetRemote.count(oref) != 0) return;
    }
    tellHost(INCREF, object);
    try {
        tellHost(ADDED_TO_OBJECT_REGISTRY, object);
    } catch (...) {
        // Nothing is registered, so the reference just taken goes back.
        try {
            tellHost(DECREF, object);
        } catch (...) {
        }
        throw;
    }
    std::unique_ptr<Variable> stored(type ? type->make_clone_COPY() : Variable::new_none());
    {
        Guard guard(lock_tavoobject_closed_oref);
        if (m_registry_NetRemote.emplace(oref, object).second) {
            m_registry_NetRemote_type.emplace(oref, std::move(stored));
            m_netRemoteByObject.emplace(object, oref);
            return;
        }
    }
    // Another thread registered the reference meanwhile: this registration
    // is undone.
    handBack(object);
}

void* Connection::registry_NetRemoteObject_get_object_from_oref(IOREF oref) {
    Guard guard(lock_tavoobject_closed_oref);
    const auto it = m_registry_NetRemote.find(oref);
    return it == m_registry_NetRemote.end() ? nullptr : it->second;
}

Variable* Connection::registry_NetRemoteObject_get_type_from_oref(IOREF oref) {
    Guard guard(lock_tavoobject_closed_oref);
    const auto it = m_registry_NetRemote_type.find(oref);
    // A copy: the stored value may be removed by another thread at any time.
    return it == m_registry_NetRemote_type.end() ? nullptr : it->second->make_clone_COPY();
}

void Connection::registry_NetRemoteObject_remove_by_oref(IOREF oref) {
    void* object;
    {
        Guard guard(lock_tavoobject_closed_oref);
        const auto it = m_registry_NetRemote.find(oref);
        if (it == m_registry_NetRemote.end()) return;
        object = it->second;
        erase(m_netRemoteByObject, object, oref);
        m_registry_NetRemote.erase(it);
        m_registry_NetRemote_type.erase(oref);
    }
    handBack(object);
}

void Connection::handBack(void* object) {
    // REMOVED goes first: when the registry held the object's last
    // reference (an object the gateway constructed), DECREF frees it, and a
    // call after that would name a dead object. Both are sent even when the
    // first fails, so that the host's bookkeeping stays paired; the first
    // failure passes on.
    std::exception_ptr failure;
    for (ExtensionCallbackCode code : {REMOVED_FROM_OBJECT_REGISTRY, DECREF}) {
        try {
            tellHost(code, object);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// ---- Host proxies of server objects ----

IOREF Connection::registry_TAVOObject_get_oref_from_object(const void* object) {
    Guard guard(lock_tavoobject_closed_oref);
    return lowestOf(m_tavoObjectByObject, object, [](IOREF) { return true; });
}

void* Connection::registry_map_oref_to_object(IOREF oref) {
    void* known = nullptr;
    {
        Guard guard(lock_tavoobject_closed_oref);
        auto it = m_registry_NetRemote.find(oref);
        if (it != m_registry_NetRemote.end()) {
            known = it->second;
        } else if ((it = m_registry_TAVOObject.find(oref)) != m_registry_TAVOObject.end()) {
            known = it->second;
        }
    }
    if (known != nullptr) {
        tellHost(INCREF, known);
        Guard guard(lock_tavoobject_closed_oref);
        queueRelease(oref);
        return known;
    }

    // A server object the host has no proxy for yet: the host makes one. The
    // connection value holds a counted reference while it lives.
    ExtensionVariablePtr created;
    {
        const std::unique_ptr<Variable> self(Variable::new_core_object(this));
        const std::unique_ptr<Variable> digits(Variable::new_string(std::to_wstring(oref)));
        created.reset(ExtensionCallback::callExtensionCallback(CREATE_TAVOOBJECT, self.get(), digits.get()));
    }
    void* proxy = created->get_pointer();
    if (created->get_type() != Variable::EXT_OBJECT || proxy == nullptr)
        throw CoreException(ERROR_GENERAL, L"the host made no proxy object for reference " + std::to_wstring(oref));
    tellHost(INCREF, proxy);
    void* registered;
    {
        Guard guard(lock_tavoobject_closed_oref);
        const auto [it, inserted] = m_registry_TAVOObject.emplace(oref, proxy);
        if (inserted) m_tavoObjectByObject.emplace(proxy, oref);
        registered = it->second;
    }
    if (registered == proxy) return proxy;
    // Another thread made a proxy for the same reference meanwhile: the
    // registered one serves, as a known proxy does, and the new one goes back
    // to the host with the created value.
    tellHost(DECREF, proxy);
    tellHost(INCREF, registered);
    Guard guard(lock_tavoobject_closed_oref);
    queueRelease(oref);
    return registered;
}

void Connection::registry_TAVOObject_remove_by_oref(IOREF oref) {
    Guard guard(lock_tavoobject_closed_oref);
    const auto it = m_registry_TAVOObject.find(oref);
    if (it != m_registry_TAVOObject.end()) {
        erase(m_tavoObjectByObject, it->second, oref);
        m_registry_TAVOObject.erase(it);
    }
    m_pending_release_OREF.push_back(oref);
}

// ---- Release of closed references ----

void Connection::close_unused_OREF(IOREF oref) {
    Guard guard(lock_tavoobject_closed_oref);
    queueRelease(oref);
}

void Connection::close_unused_OREF(const std::wstring& oref) { close_unused_OREF(NativeProtocol::parseOref(oref)); }

size_t Connection::pendingReleaseCount() const {
    Guard guard(lock_tavoobject_closed_oref);
    return m_pending_release_OREF.size();
}

void Connection::release_closed_OREFs(bool force) {
    std::vector<IOREF> taken;
    {
        Guard guard(lock_tavoobject_closed_oref);
        if (m_pending_release_OREF.empty()) return;
        if (!force && m_pending_release_OREF.size() < closed_proxy_update_threshold) return;
        taken.swap(m_pending_release_OREF);
    }
    std::vector<IOREF> closed;
    {
        std::lock_guard<std::recursive_mutex> exchange(m_lock);
        try {
            requireOpen();
            NativeProtocol::writeReleaseRequest(m_outstream->writer(), taken);
            send_and_receive_sysio(m_outstream.get(), m_instream.get(), 0);
        } catch (...) {
            Guard guard(lock_tavoobject_closed_oref);
            m_pending_release_OREF.insert(m_pending_release_OREF.begin(), taken.begin(), taken.end());
            throw;
        }
        closed = NativeProtocol::readReleaseReply(m_instream->reader());
    }
    for (IOREF oref : closed) registry_NetRemoteObject_remove_by_oref(oref);
}

void Connection::registry_remove_all() {
    std::map<IOREF, void*> shown;
    std::map<IOREF, std::unique_ptr<Variable>> types;
    {
        Guard guard(lock_tavoobject_closed_oref);
        shown.swap(m_registry_NetRemote);
        types.swap(m_registry_NetRemote_type);
        m_netRemoteByObject.clear();
        m_registry_TAVOObject.clear();
        m_tavoObjectByObject.clear();
        m_pending_release_OREF.clear();
    }
    for (const auto& [oref, object] : shown) {
        try {
            handBack(object);
        } catch (...) {
            // The connection closes all the same; the host keeps what it
            // could not take back.
        }
    }
}

std::wstring Connection::dump_proxy_maps() {
    Guard guard(lock_tavoobject_closed_oref);
    std::wstring text = L"NetRemoteObjectMap:";
    const wchar_t* separator = L"";
    for (const auto& [oref, object] : m_registry_NetRemote) {
        text += separator + std::to_wstring(oref) + L" = " + pointerText(object);
        const Variable& type = *m_registry_NetRemote_type.at(oref);
        if (!type.is_none()) text += L" as " + type.toString();
        separator = L",";
    }
    text += L"\nTAVOObjectMap:";
    separator = L"";
    for (const auto& [oref, object] : m_registry_TAVOObject) {
        text += separator + std::to_wstring(oref) + L" = " + pointerText(object);
        separator = L",";
    }
    text += L"\nPendingReleaseList:";
    separator = L"";
    for (IOREF oref : m_pending_release_OREF) {
        text += separator + std::to_wstring(oref);
        separator = L",";
    }
    return text;
}

// ---- Per-thread gateways ----

StreamGateway* Connection::get_gateway() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    const auto it = m_gateway_map.find(self);
    if (it != m_gateway_map.end() && it->second != nullptr) return it->second;
    const ThreadGatewayMaker make = threadGatewayMaker.load(std::memory_order_acquire);
    if (make == nullptr) return nullptr;
    ThreadGatewayPtr made = make(*this);
    StreamGateway* gateway = made.get();
    if (gateway == nullptr) return nullptr;
    m_threadGateways.push_back(std::move(made));
    m_gateway_map[self] = gateway;
    ExtensionCallback::callAndDiscard(INITIALIZE_THREAD_DATA);
    return gateway;
}

}  // namespace zorvo
