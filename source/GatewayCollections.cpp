// The gateway's collection transfer: a host collection's whole content into
// a "%getall" reply (byte streams in chunks), and a server list or stream
// into a host collection for "%setall", fetched with the gateway's own "YG"
// and "YH" requests (see Gateway.h).

#include <algorithm>

#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "Gateway.h"
#include "GatewayRequest.h"
#include "InStream.h"
#include "OutStream.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// The server classes whose objects "%setall" can read.
constexpr wchar_t s_BINARY_STREAM[] = L"@%Library.GlobalBinaryStream";
// Compared with the end of a reference text. The leading @ is part of the match, so a class whose
// longer name merely ends in the same letters is not accepted.
constexpr wchar_t s_CHARACTER_STREAM[] = L"@%Library.GlobalCharacterStream";
constexpr wchar_t s_LIST_OF_DATATYPES[] = L"@%Library.ListOfDataTypes";
constexpr wchar_t s_LIST_OF_OBJECTS[] = L"@%Library.ListOfObjects";

// The host's answer to GET_COLLECTION_LENGTH.
int64_t lengthOf(Variable* scope) {
    // The answer is converted whatever its type, and freed on return. A host that answers null has
    // already caused an exception in callExtensionCallback.
    const ExtensionVariablePtr length(ExtensionCallback::callExtensionCallback(GET_COLLECTION_LENGTH, scope));
    return length->convert_to_int64();
}

// The bytes of a GET_RANGE_DATA answer: bytes or 8-bit text of 1 to `asked`
// bytes. Anything else would make the reply disagree with the length it
// announced, or never end.
size_t rangeLength(const Variable& answer, int64_t offset, int64_t asked) {
    // The type is checked before the length, because the caller sends get_length bytes from
    // get_bytes, and wide text is not among the accepted types.
    const Variable::Type type = answer.get_type();
    if (type != Variable::BYTES && type != Variable::RAWBYTES && type != Variable::CCHARS)
        throw CoreException(ERROR_GENERAL, L"GET_RANGE_DATA answered a value of type " +
                                               std::to_wstring(static_cast<int>(type)) + L" at offset " +
                                               std::to_wstring(offset));
    const size_t length = answer.get_length();
    // With 100 asked, lengths of 0 and 101 are refused. 40 is accepted, and the caller then asks
    // for the other 60. The cast is sound because the caller asks for at least 1.
    if (length == 0 || length > static_cast<uint64_t>(asked))
        throw CoreException(ERROR_GENERAL, L"GET_RANGE_DATA answered " + std::to_wstring(length) +
                                               L" bytes at offset " + std::to_wstring(offset) + L" for " +
                                               std::to_wstring(asked) + L" asked");
    return length;
}

// One SET_INDEX_DATA or SET_RANGE_DATA call with ARRAY [position, value];
// an object value's host reference is given back once the host has it.
void store(ExtensionCallbackCode code, Variable* scope, int64_t position, Variable* value) {
    // The array takes over value, so callers must not use or free it after store. Giving back the
    // host reference is a separate step and does not free the Variable.
    const std::unique_ptr<Variable> pair(
        Variable::new_array(2, Variable::new_integer(static_cast<long long>(position)), value));
    try {
        ExtensionCallback::callAndDiscard(code, scope, pair.get());
    } catch (...) {
        // The pair is still alive in this handler, so value can be used before the exception goes
        // on.
        Gateway::dynamicReleaseOneParameter(value);
        throw;
    }
    Gateway::dynamicReleaseOneParameter(value);
}

}  // namespace

// Writes a marker, the length and then the content straight into the reply, whose header the
// caller must have written already. Elements are fetched one at a time, so the whole collection is
// never held as host values.
void Gateway::dynamicMarshalCollectionReturnValue(Variable* v_instanceScope, CollectionType e_collectionType) {
    BufferWriter& reply = m_outstream->writer();
    switch (e_collectionType) {
    case CollectionType::BYTE_STREAM: {
        const int64_t length = lengthOf(v_instanceScope);
        reply.set("bstream");
        reply.set(static_cast<long>(length));
        for (int64_t offset = 0; offset < length;) {
            // The last request is cut to what is left: if the chunk size were 100, a stream of 250
            // bytes would be asked for as 100, 100 and 50.
            const int64_t count = std::min(s_STREAM_CHUNK, length - offset);
            const std::unique_ptr<Variable> range(
                Variable::new_array(2, Variable::new_integer(static_cast<long long>(offset)),
                                    Variable::new_integer(static_cast<long long>(count))));
            const ExtensionVariablePtr chunk(callExtensionCallback(GET_RANGE_DATA, v_instanceScope, range.get()));
            const size_t got = rangeLength(*chunk, offset, count);
            // Each chunk becomes a reply item of its own, so the receiver has to add up item
            // lengths until it reaches the announced total.
            reply.set(chunk->get_bytes(), got);
            // A short answer is followed by a request for the rest.
            offset += static_cast<int64_t>(got);
        }
        return;
    }
    case CollectionType::DATATYPE_LIST:
    case CollectionType::OBJECT_LIST:
    case CollectionType::MIXED_LIST: {
        const bool mixed = e_collectionType == CollectionType::MIXED_LIST;
        const int64_t length = lengthOf(v_instanceScope);
        reply.set(e_collectionType == CollectionType::DATATYPE_LIST ? "vlist" : mixed ? "mlist" : "olist");
        // The length is announced before the elements, so exactly that many must follow. It is
        // asked for once, and a list that changes meanwhile does not alter the count.
        reply.set(static_cast<long>(length));
        for (int64_t i = 0; i < length; ++i) {
            const std::unique_ptr<Variable> index(Variable::new_integer(static_cast<long long>(i)));
            const ExtensionVariablePtr element(callExtensionCallback(GET_INDEX_DATA, v_instanceScope, index.get()));
            if (element->is_datatype() || element->get_type() == Variable::TAVOLIST) {
                // In a mixed list every element takes two items: a null before data, or "obj"
                // before an object's number. The two uniform lists need no such mark and have one
                // item per element.
                if (mixed) reply.setNull();
                reply.set(element.get());
            } else if (element->get_type() == Variable::EXT_OBJECT) {
                const GatewayRequest::IOREF oref =
                    m_connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(element.get(), nullptr);
                if (mixed) reply.set("obj");
                reply.set(static_cast<unsigned long>(oref));
            } else {
                // The reply is partly written at this point. The exception reaches serve, which
                // builds an error reply in place of the normal one.
                throw CoreException(ERROR_UNKNOWN_ARG, L"collection element of type " +
                                                           std::to_wstring(static_cast<int>(element->get_type())) +
                                                           L" is neither data nor a host object");
            }
        }
        return;
    }
    case CollectionType::CHAR_STREAM:
        throw CoreException(ERROR_UNIMPL, L"Collection CHAR_STREAM not implemented yet");
    default:
        throw CoreException(ERROR_UNSUPPORTED, L"Collection type not supported");
    }
}

// Makes a request of its own in the middle of serving one, on the same two streams. It uses the
// writer and replaces what the reader held, so the caller must have read what it needs and must
// not have begun its reply. The returned reader is the stream's own and holds this answer only
// until the next message is read.
ListReader& Gateway::askServer(const byte* type, const std::wstring& oref) {
    // Held from writing the request until its answer is in, so that no other exchange on the
    // connection comes between them.
    std::lock_guard<std::recursive_mutex> exchange(m_connection->exchangeLock());
    BufferWriter& request = m_outstream->writer();
    request.writeHeaderGateway(type);
    request.set(oref);
    // A fresh number is used and m_outstream_sequence_number is left alone, so the reply to the
    // request being served keeps its own number.
    const int sequenceNumber = m_connection->getNewSequenceNumber();
    m_outstream->send(sequenceNumber);
    m_instream->readMessageGateway(sequenceNumber);
    ListReader& reply = m_instream->reader();
    // The first item is a status. After "error" comes the message text; otherwise the reader now
    // stands at the first data item.
    if (reply.getWideString() == L"error") throw CoreException(reply.getWideString());
    return reply;
}

// The class name at the end of the reference selects the transfer. A reference of any other class
// is refused before the server is asked for anything.
void Gateway::dynamicUnmarshalCollectionParameter(Variable* v_instanceScope, const std::wstring& oref) {
    const bool binary = ends_with(oref, s_BINARY_STREAM);
    if (binary || ends_with(oref, s_CHARACTER_STREAM)) {
        ListReader& reply = askServer(GW_MESSAGE_GET_STREAM, oref);
        const int64_t total = reply.getInt();
        // Chunks are read until their lengths add up to the announced total. For a total of 10
        // sent as 6 and 4, they are stored at offsets 0 and 6, and the loop ends at 10.
        for (int64_t offset = 0; offset < total;) {
            std::unique_ptr<Variable> chunk;
            if (binary) {
                size_t length = 0;
                bool unicode = false;
                byte* bytes = reply.getBytes(length, unicode);
                chunk.reset(Variable::new_string_TRANSFER(reinterpret_cast<char*>(bytes), length));
            } else {
                chunk.reset(Variable::new_string(reply.getWideString()));
            }
            // Taken before the chunk is handed to store, which frees it.
            const int64_t length = static_cast<int64_t>(chunk->get_length());
            // An empty chunk would never bring the transfer to its end.
            if (length == 0)
                throw CoreException(ERROR_MESSAGE_INVALID, L"empty stream chunk at offset " + std::to_wstring(offset) +
                                                               L" of " + std::to_wstring(total));
            store(SET_RANGE_DATA, v_instanceScope, offset, chunk.release());
            offset += length;
        }
        return;
    }
    if (ends_with(oref, s_LIST_OF_DATATYPES) || ends_with(oref, s_LIST_OF_OBJECTS)) {
        const int64_t hostLength = lengthOf(v_instanceScope);
        ListReader& reply = askServer(GW_MESSAGE_GET_LIST, oref);
        // The shorter side decides. Five server elements for a host collection of three store the
        // first three; three for a collection of five leave the last two as they were.
        const int64_t count = std::min(reply.getInt(), hostLength);
        // The reader moves one element per pass, so the element read in pass i belongs at index i.
        for (int64_t i = 0; i < count; ++i)
            store(SET_INDEX_DATA, v_instanceScope, i, GatewayRequest::readArgument(*m_connection, reply, NULLABLE_VARIANT));
        return;
    }
    throw CoreException(ERROR_BAD_ARG, L"Argument is invalid");
}

}  // namespace zorvo
