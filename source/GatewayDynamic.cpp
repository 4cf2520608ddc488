// The gateway's dynamic execution: constructing host objects, setting and
// getting their properties, calling methods (with the utility class and the
// collection pseudo-methods), the decoding of arguments and the encoding of
// results (see Gateway.h). Collections are in GatewayCollections.cpp.

#include <algorithm>
#include <iterator>
#include <utility>

#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "Gateway.h"
#include "GatewayRequest.h"
#include "InStream.h"
#include "MetaCache.h"
#include "OutStream.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// The class name of the core's own utility methods.
constexpr wchar_t s_UTILITY_CLASS[] = L"**Utility**";

// A null or non-text value gives an empty string, so comparing the result with a method or class
// name simply fails.
std::wstring wideTextOf(const Variable* value) {
    if (value == nullptr || !value->is_string()) return std::wstring();
    const std::unique_ptr<Variable> wide(value->convert_to_wstring_variable());
    return wide ? wide->get_wstring() : std::wstring();
}

// Arguments decoded for a host call: an ARRAY whose object elements hold
// host references for the core, given back (DECREF) when the guard ends.
class Arguments {
public:
    // Takes ownership of the array. Elements may be added later through get, and those present at
    // the end are covered too.
    explicit Arguments(Variable* array) : m_array(array) {}
    ~Arguments() {
        // The array is a member and is freed after this body, so its elements are still valid
        // while their references are given back.
        if (m_array) Gateway::dynamicReleaseParameters(m_array->get_length(), m_array.get());
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    Variable* get() const { return m_array.get(); }
    Variable* at(size_t i) const { return m_array->get_array_item(i); }
    // Hands the array and its references over to the caller.
    Variable* release() { return m_array.release(); }

private:
    std::unique_ptr<Variable> m_array;
};

// The count is the number of arguments sent: "%get" with two gives "Method not found: %get(2)".
[[noreturn]] void methodNotFound(const std::wstring& method, size_t argc) {
    throw CoreException(ERROR_BAD_ARG, L"Method not found: " + method + L"(" + std::to_wstring(argc) + L")");
}

}  // namespace

// ---- Common steps ----

void Gateway::removeClosedReferences() {
    // Every dynamic request carries this list ahead of its head, so it must be read first, even if
    // it is empty. The numbers leave the registry before the request looks anything up.
    for (GatewayRequest::IOREF oref : GatewayRequest::readClosedList(m_instream->reader()))
        m_connection->registry_NetRemoteObject_remove_by_oref(oref);
}

// Returns an array of class, object and member that the caller must free. A nonzero number in
// primary names a registered object; zero means primary itself is the class name and the object's
// pointer is null. Later steps tell a class-level call by that null pointer.
Variable* Gateway::buildScope(const Variable* primary, const Variable* member) {
    const GatewayRequest::IOREF oref = GatewayRequest::get_oref_from_primary_scope(primary);
    std::unique_ptr<Variable> cls;
    void* object = nullptr;
    if (oref != 0) {
        // A reference the registry does not hold names nothing: the host is
        // never called with a null instance for it.
        object = m_connection->registry_NetRemoteObject_get_object_from_oref(oref);
        cls.reset(m_connection->registry_NetRemoteObject_get_type_from_oref(oref));
        if (object == nullptr || !cls) throw CoreException(ERROR_BAD_ARG, L"Invalid Classname or OREF");
    } else {
        cls.reset(primary->make_clone_COPY());
    }
    std::unique_ptr<Variable> scope(Variable::new_array(3));
    // The array takes over the class value, so cls no longer frees it. The inputs are cloned
    // because the request keeps its own.
    scope->set_array_item(0, cls.release());
    scope->set_array_item(1, Variable::new_extension_object(object));
    scope->set_array_item(2, member != nullptr ? member->make_clone_COPY() : Variable::new_none());
    return scope.release();
}

void Gateway::finishDynamicReply() { redirectOutput(); }

std::shared_ptr<const MetaData> Gateway::getConstructorMetaInfo(Variable* v_className, size_t cardinality) {
    return m_MetaCache->getConstructorMetaInfo(v_className, cardinality);
}

// The shared pointer keeps the metadata usable for the whole request, even if the cache drops its
// entry meanwhile.
std::shared_ptr<const MetaData> Gateway::getMethodMetaInfo(Variable* v_completeScope, size_t cardinality) {
    return m_MetaCache->getMethodMetaInfo(v_completeScope, cardinality);
}

std::shared_ptr<const MetaData> Gateway::getPropertyMetaInfo(Variable* v_completeScope) {
    return m_MetaCache->getPropertyMetaInfo(v_completeScope);
}

// ---- Arguments and results ----

Variable* Gateway::dynamicUnmarshalOneParameter(MetaType type) {
    // Takes the next item from the request, so calls must follow the order in which the items were
    // sent.
    return GatewayRequest::readArgument(*m_connection, m_instream->reader(), type);
}

Variable* Gateway::dynamicUnmarshalParameters(size_t cardinality, const MetaData& meta) {
    // The count was checked against the items left, so the array is no
    // larger than the request.
    Arguments args(Variable::new_array(cardinality));
    // If decoding fails at the third argument, the guard gives back the references of the first
    // two. Elements that are still null are passed over.
    for (size_t i = 0; i < cardinality; ++i)
        args.get()->set_array_item(i, dynamicUnmarshalOneParameter(meta.parameterType(i)));
    // Ends the guard's duty: the caller now has to free the array and give back its references.
    return args.release();
}

// Gives back the host's reference but does not free arg. Plain data and null pass through
// untouched, so callers need not check. deleteResult deletes the answer to DECREF directly, so
// this does not start another DECREF.
void Gateway::dynamicReleaseOneParameter(Variable* arg) {
    if (arg == nullptr || arg->get_type() != Variable::EXT_OBJECT || arg->get_pointer() == nullptr) return;
    // Called from a destructor and from a catch block, where a further exception would end the
    // process or hide the first error.
    try {
        callAndDiscard(DECREF, arg);
    } catch (const std::exception&) {
        // As for any result the core gives back: the host keeps that
        // reference.
    }
}

void Gateway::dynamicReleaseParameters(size_t cardinality, Variable* args) {
    if (args == nullptr) return;
    for (size_t i = 0; i < cardinality; ++i) dynamicReleaseOneParameter(args->get_array_item(i));
}

// Writes two items: "value" and the data, or "object" and the number under which the registry
// knows the object. A null result goes out as data.
void Gateway::dynamicMarshalReturnValue(const Variable* v_returnValue, const Variable* type) {
    BufferWriter& reply = m_outstream->writer();
    if (v_returnValue == nullptr || v_returnValue->is_datatype() ||
        v_returnValue->get_type() == Variable::TAVOLIST) {
        reply.set("value");
        reply.set(v_returnValue);
        return;
    }
    // Refused before the first item of the value is written.
    if (v_returnValue->get_type() != Variable::EXT_OBJECT)
        throw CoreException(ERROR_UNKNOWN_ARG, L"result of type " +
                                                   std::to_wstring(static_cast<int>(v_returnValue->get_type())) +
                                                   L" is neither data nor a host object");
    // The type may be null, as it is for utility and collection results, which have no metadata.
    const GatewayRequest::IOREF oref =
        m_connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(v_returnValue, type);
    reply.set("object");
    reply.setAsOref(static_cast<unsigned long long>(oref));
}

// ---- The four requests ----

void Gateway::executeConstructor() {
    // The reader fixes the order of the steps: closed list, head, then arguments. The metadata is
    // needed between the last two, because it supplies the type for decoding each argument.
    removeClosedReferences();
    const GatewayRequest::Head request = GatewayRequest::readHead(DYNAMIC_EXECUTE_CONSTRUCTOR, m_instream->reader());
    log(L" >> EXECUTE_CONSTRUCTOR: " + request.primary->toString());
    const std::shared_ptr<const MetaData> meta = getConstructorMetaInfo(request.primary.get(), request.argc);
    ExtensionVariablePtr made;
    {
        // The inner scope gives the arguments' references back right after the host call, also
        // when that call fails.
        Arguments args(dynamicUnmarshalParameters(request.argc, *meta));
        made.reset(callExtensionCallback(EXECUTE_CONSTRUCTOR, request.primary.get(), args.get()));
    }
    // An object without a pointer would later stand for a class-level call.
    if (made->get_type() != Variable::EXT_OBJECT || made->get_pointer() == nullptr)
        throw CoreException(std::wstring(L"Invalid object returned by EXECUTE_CONSTRUCTOR"));
    // The number comes from the request, so the peer already knows it and the reply does not
    // repeat it.
    m_connection->registry_NetRemoteObject_insert(request.newOref, made.get(), request.primary.get());
    m_connection->release_closed_OREFs(false);
    BufferWriter& reply = m_outstream->writer();
    reply.writeHeaderGateway(GW_MESSAGE_DYNAMIC_EXECUTE_CONSTRUCTOR);
    // Constructor and method replies carry "end" before the closing items; the property replies do
    // not.
    reply.set("end");
    finishDynamicReply();
}

// The part that getting and setting share. It returns with the reader just past the head, which
// for a set request is where the new value stands. The caller owns the scope.
Variable* Gateway::propertyScope(GatewayCode type, const wchar_t* action) {
    removeClosedReferences();
    const GatewayRequest::Head request = GatewayRequest::readHead(type, m_instream->reader());
    // Checked before buildScope, which would put a none member in the scope and pass it on to the
    // metadata lookup.
    if (request.member->is_none()) throw CoreException(std::wstring(L"Property name cannot be null"));
    log(action + request.member->toString());
    return buildScope(request.primary.get(), request.member.get());
}

void Gateway::executeSet() {
    const std::unique_ptr<Variable> scope(propertyScope(DYNAMIC_EXECUTE_SET, L" >> EXECUTE_SET_PROPERTY: "));
    const std::shared_ptr<const MetaData> meta = getPropertyMetaInfo(scope.get());
    {
        Arguments value(Variable::new_array(1));
        // The property's own type from the metadata decides how the item is decoded.
        value.get()->set_array_item(0, dynamicUnmarshalOneParameter(meta->e_primaryType));
        // The host gets the bare value, not the array. The array is there so that the guard gives
        // back an object's reference afterwards.
        callAndDiscard(EXECUTE_SET_PROPERTY, scope.get(), value.at(0));
    }
    m_connection->release_closed_OREFs(false);
    m_outstream->writer().writeHeaderGateway(GW_MESSAGE_DYNAMIC_EXECUTE_SET);
    finishDynamicReply();
}

void Gateway::executeGet() {
    const std::unique_ptr<Variable> scope(propertyScope(DYNAMIC_EXECUTE_GET, L" >> EXECUTE_GET_PROPERTY: "));
    const std::shared_ptr<const MetaData> meta = getPropertyMetaInfo(scope.get());
    const ExtensionVariablePtr result(callExtensionCallback(EXECUTE_GET_PROPERTY, scope.get()));
    m_connection->release_closed_OREFs(false);
    m_outstream->writer().writeHeaderGateway(GW_MESSAGE_DYNAMIC_EXECUTE_GET);
    // The property's declared class goes along for an object result. The result stays alive until
    // the reply has been written.
    dynamicMarshalReturnValue(result.get(), meta->v_primaryClassname.get());
    finishDynamicReply();
}

// Tries three routes in turn: the core's utility methods, the collection pseudo-methods, then a
// real host method. The first that accepts the name leaves its answer in made or result, or has
// already written it to the reply.
void Gateway::executeMethod() {
    removeClosedReferences();
    const GatewayRequest::Head request = GatewayRequest::readHead(DYNAMIC_EXECUTE_METHOD, m_instream->reader());
    if (request.member->is_none()) throw CoreException(ERROR_BAD_ARG, L"Method name cannot be null");
    const std::wstring method = wideTextOf(request.member.get());
    log(L" >> EXECUTE_METHOD: " + method);
    const std::unique_ptr<Variable> scope(buildScope(request.primary.get(), request.member.get()));

    ExtensionVariablePtr result;       // from the host
    std::unique_ptr<Variable> made;    // made by the core
    std::shared_ptr<const MetaData> meta;
    bool wroteContent = false;         // "%getall" wrote the reply's value itself
    // Both conditions must hold. An unknown method of the utility class falls through to the other
    // routes, and a method named "castAs" on another class is an ordinary host method.
    const bool utility = wideTextOf(scope->get_array_item(0)) == s_UTILITY_CLASS && utilityMethod(method, made);
    // A route that does not accept the name reads no arguments, so the next one finds the reader
    // at the first argument.
    if (!utility && !collectionMethod(method, scope.get(), request.argc, result, made, wroteContent)) {
        meta = getMethodMetaInfo(scope.get(), request.argc);
        Arguments args(dynamicUnmarshalParameters(request.argc, *meta));
        result.reset(callExtensionCallback(EXECUTE_METHOD, scope.get(), args.get()));
    }
    BufferWriter& reply = m_outstream->writer();
    if (!wroteContent) {
        // For "%getall" this call and the header were done in collectionMethod, and doing them
        // again would put a second header behind the content.
        m_connection->release_closed_OREFs(false);
        reply.writeHeaderGateway(GW_MESSAGE_DYNAMIC_EXECUTE_METHOD);
        // A value made by the core takes precedence over one from the host. For "%set" this is the
        // element's old value.
        dynamicMarshalReturnValue(made ? made.get() : result.get(), meta ? meta->v_primaryClassname.get() : nullptr);
    }
    reply.set("end");
    finishDynamicReply();
}

// Returns false for an unknown name, with made and the reader unchanged, so that the next route
// can be tried.
bool Gateway::utilityMethod(const std::wstring& method, std::unique_ptr<Variable>& made) {
    if (method == L"getGatewayThreadCount") {
        made.reset(Variable::new_integer(getActiveThreadCount()));
    } else if (method == L"dumpProxyMaps") {
        made.reset(Variable::new_string(m_connection->dump_proxy_maps()));
    } else if (method == L"flushClosedTAVOObjects") {
        m_connection->release_closed_OREFs(true);
        made.reset(Variable::new_bool(true));
    } else if (method == L"castAs") {
        // The items are read whatever the request's count says.
        Arguments object(Variable::new_array(1));
        // Held in a guard so that a host reference taken by decoding is given back on success and
        // on failure. The object, the type and the number are read in that order.
        object.get()->set_array_item(0, dynamicUnmarshalOneParameter(NULLABLE_VARIANT));
        const std::unique_ptr<Variable> type(dynamicUnmarshalOneParameter(NULLABLE_STRING));
        const std::unique_ptr<Variable> oref(dynamicUnmarshalOneParameter(NULLABLE_INTEGER));
        const Variable* target = object.at(0);
        // Only a host object can be registered; any other value has no
        // object pointer to stand for.
        if (target == nullptr || target->get_type() != Variable::EXT_OBJECT || target->get_pointer() == nullptr)
            throw CoreException(ERROR_BAD_ARG, L"Argument is invalid");
        m_connection->registry_NetRemoteObject_insert(static_cast<GatewayRequest::IOREF>(oref->convert_to_int64()),
                                                      target, type.get());
        made.reset(Variable::new_bool(true));
    } else {
        return false;
    }
    return true;
}

// Returns false only for a name outside the table. A known name with a wrong argument count, or
// used on a class, throws and never reaches the host as a method of that name.
bool Gateway::collectionMethod(const std::wstring& method, Variable* scope, size_t argc, ExtensionVariablePtr& result,
                               std::unique_ptr<Variable>& made, bool& wroteContent) {
    // Each name with the exact number of arguments it takes.
    static const std::pair<const wchar_t*, size_t> s_PSEUDO_METHODS[] = {
        {L"%len", 0}, {L"%get", 1}, {L"%set", 2}, {L"%getall", 0}, {L"%setall", 1}};
    const auto* found = std::find_if(std::begin(s_PSEUDO_METHODS), std::end(s_PSEUDO_METHODS),
                                     [&](const auto& entry) { return method == entry.first; });
    if (found == std::end(s_PSEUDO_METHODS)) return false;
    // buildScope leaves this pointer null for a class-level call, and a collection needs an actual
    // object.
    const bool onObject = scope->get_array_item(1)->get_pointer() != nullptr;
    if (!onObject || argc != found->second) methodNotFound(method, argc);

    if (method == L"%len") {
        result.reset(callExtensionCallback(GET_COLLECTION_LENGTH, scope));
    } else if (method == L"%get") {
        Arguments index(Variable::new_array(1));
        index.get()->set_array_item(0, dynamicUnmarshalOneParameter(NULLABLE_VARIANT));
        result.reset(callExtensionCallback(GET_INDEX_DATA, scope, index.at(0)));
    } else if (method == L"%set") {
        Arguments pair(Variable::new_array(2));
        pair.get()->set_array_item(0, dynamicUnmarshalOneParameter(NULLABLE_VARIANT));
        pair.get()->set_array_item(1, dynamicUnmarshalOneParameter(NULLABLE_VARIANT));
        // The old element is fetched before it is overwritten, because it is the answer to "%set".
        // If this fetch fails, nothing is stored.
        result.reset(callExtensionCallback(GET_INDEX_DATA, scope, pair.at(0)));
        // The index and the value are given back only after the host has
        // stored them, so that an object value is still alive when stored.
        callAndDiscard(SET_INDEX_DATA, scope, pair.get());
    } else if (method == L"%getall") {
        const ExtensionVariablePtr type(callExtensionCallback(GET_COLLECTION_TYPE, scope));
        // An answer that is not INT64 counts as 0, meaning the object is no collection, and the
        // method is reported as not found.
        const int64_t collection = type->get_type() == Variable::INT64 ? type->get_int64() : 0;
        if (collection == 0) methodNotFound(method, 0);
        m_connection->release_closed_OREFs(false);
        // The content goes straight into the reply, so the header has to be there first.
        // wroteContent then leaves only "end" and the closing items to executeMethod.
        m_outstream->writer().writeHeaderGateway(GW_MESSAGE_DYNAMIC_EXECUTE_METHOD);
        dynamicMarshalCollectionReturnValue(scope, static_cast<CollectionType>(collection));
        wroteContent = true;
    } else {  // %setall
        ListReader& body = m_instream->reader();
        if (body.isEnd()) throw CoreException(ERROR_END_OF_LIST, std::string("No more data"));
        WOREF oref;
        // The reference is the only argument and is copied out here, because askServer later
        // replaces what this reader holds.
        body.getWideString(oref);
        if (oref.val.empty()) throw CoreException(ERROR_BAD_ARG, L"Argument is invalid");
        m_connection->close_unused_OREF(GatewayRequest::orefOfScopeText(oref.val));
        dynamicUnmarshalCollectionParameter(scope, oref.val);
        // The call has no result of its own, so none is returned as its value.
        made.reset(Variable::new_none());
    }
    return true;
}

}  // namespace zorvo
