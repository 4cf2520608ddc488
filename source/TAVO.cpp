// TAVO: one native request: the body's items (names, arguments, post
// values), the exchange, and the reply's result and by-reference values.

#include "TAVO.h"

#include "Connection.h"
#include "CoreException.h"
#include "CoreOption.h"
#include "InStream.h"
#include "ListReader.h"
#include "ListWriter.h"
#include "OutStream.h"
#include "TAVOReference.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// The status of an undefined node, allowed for GET_NODE only.
constexpr int s_UNDEFINED_NODE = 1009;

// Shared by two branches of writeArgument: in global mode neither an object nor a by-reference box
// can be sent, so both end here with the same error.
[[noreturn]] void refuseInGlobalMode() {
    throw CoreException(ERROR_UNSUPPORTED, L"Object as global subscript not supported");
}

// The box a TAVOREFERENCE value holds; 1034 for any other counted object.
TAVOReference& boxOf(const Variable& value) {
    // A value without a core object ends in the same error, because dynamic_cast of a null pointer
    // yields null.
    auto* box = dynamic_cast<TAVOReference*>(value.get_core_object());
    if (box == nullptr) throw CoreException(ERROR_UNKNOWN_ARG, L"a by-reference argument holds no box");
    return *box;
}

}  // namespace

// Both streams work on this one connection, which is kept as a plain pointer and dereferenced
// without a check, so it must be non-null and outlive the TAVO.
TAVO::TAVO(Connection* connection)
    : m_pConnection(connection),
      m_pInStream(std::make_unique<InStream>(connection)),
      m_pOutStream(std::make_unique<OutStream>(connection)) {}

// Defined here because the unique_ptr members need the complete InStream and OutStream types to
// delete them.
TAVO::~TAVO() = default;

// Runs one whole request: header and body go into the output stream, the exchange fills the input
// stream, and readReply turns that into the result and the new box values. Whether the code is a
// global one decides how arguments are written and whether boxes are read back. The caller owns
// the returned Variable.
Variable* TAVO::execute(NativeCode sysio_code, MetaType return_type, Variable* primary, Variable* secondary,
                        Variable* args, Variable* post_values) {
    m_pConnection->release_closed_OREFs(false);
    const bool global = is_code_global(sysio_code);
    BufferWriter& writer = m_pOutStream->writer();
    try {
        writer.writeHeaderSysio(sysio_code);
        writeBody(*m_pConnection, writer, global, primary, secondary, args, post_values);
        // GET_NODE alone passes 1009 as the allowed status; every other code passes 0.
        const int status = m_pConnection->send_and_receive_sysio(m_pOutStream.get(), m_pInStream.get(),
                                                                 sysio_code == GET_NODE ? s_UNDEFINED_NODE : 0);
        // An undefined node becomes NONE without touching the reader, so by-reference boxes in
        // args keep their old values.
        if (status == s_UNDEFINED_NODE) return Variable::new_none();
    } catch (...) {
        // The writer lives on in m_pOutStream after this call, so the partly written request is
        // discarded before the error goes on to the caller.
        writer.reset();
        throw;
    }
    return readReply(*m_pConnection, m_pInStream->reader(), global, return_type, args);
}

// This and the next four methods run single steps of execute on this object's own streams. Unlike
// in execute, args must not be null here, since writeArguments asks for its type at once.
void TAVO::marshal_parameters(Variable* args, bool is_global_mode) {
    writeArguments(*m_pConnection, m_pOutStream->writer(), args, is_global_mode);
}

// Writes no count ahead of the item; a null onearg is allowed and goes to the writer as it is.
void TAVO::marshal_one_parameter(Variable* onearg, bool is_global_mode) {
    writeArgument(*m_pConnection, m_pOutStream->writer(), onearg, is_global_mode);
}

Variable* TAVO::unmarshal_returnvalue(MetaType return_type, bool is_global_mode) {
    return readResult(*m_pConnection, m_pInStream->reader(), return_type, is_global_mode);
}

void TAVO::process_reference_parameters(Variable* args, bool is_global_mode) {
    readReferences(*m_pConnection, m_pInStream->reader(), args, is_global_mode);
}

// readReference has no global parameter, so the rule that global mode returns no by-reference
// values is applied here.
void TAVO::process_reference_one_parameter(Variable* onearg, bool is_global_mode) {
    if (!is_global_mode) readReference(*m_pConnection, m_pInStream->reader(), onearg);
}

// The order of the items is fixed: primary, secondary, argument count, arguments, post values. A
// null part writes nothing at all, not even a placeholder. Primary "x", arguments (a, b) and one
// post value p give the items x, 2, a, b, p.
void TAVO::writeBody(Connection& connection, ListWriter& writer, bool global, const Variable* primary,
                     const Variable* secondary, const Variable* args, const Variable* post_values) {
    if (primary != nullptr) {
        // An object primary is the proxy of a server object: its reference,
        // 0 when the proxy is not known.
        if (primary->get_type() == Variable::EXT_OBJECT)
            writer.setAsOref(connection.registry_TAVOObject_get_oref_from_object(primary->get_pointer()));
        else
            writer.set(primary);
    }
    if (secondary != nullptr) writer.set(secondary);
    if (args != nullptr) writeArguments(connection, writer, args, global);
    // Post values go out without a count, unlike the arguments; an array is spread into its
    // elements and a single value is written as one item.
    if (post_values != nullptr) {
        if (post_values->get_type() != Variable::ARRAY) {
            writeArgument(connection, writer, post_values, global);
        } else {
            for (size_t i = 0; i < post_values->get_length(); ++i)
                writeArgument(connection, writer, post_values->get_array_item(i), global);
        }
    }
}

// The count always precedes the arguments: an array of three writes 3 and then three items, an
// empty array writes just 0, and a value that is no array counts as 1.
void TAVO::writeArguments(Connection& connection, ListWriter& writer, const Variable* args, bool global) {
    if (args->get_type() != Variable::ARRAY) {
        writer.set(1);
        writeArgument(connection, writer, args, global);
        return;
    }
    writer.set(static_cast<long>(args->get_length()));
    for (size_t i = 0; i < args->get_length(); ++i) writeArgument(connection, writer, args->get_array_item(i), global);
}

// Writes one item, choosing its form by type: data and lists as they are, host objects as
// references. Outside global mode a box is opened first and its content is written by the same
// rules, then marked as by-reference.
void TAVO::writeArgument(Connection& connection, ListWriter& writer, const Variable* onearg, bool global) {
    const Variable* value = onearg;
    const bool byReference = value != nullptr && value->get_type() == Variable::TAVOREFERENCE && !global;
    if (byReference) {
        // The position must be noted before the item is written, because the mark at the end of
        // this method goes back to it once the content is in place.
        writer.save_current_offset();
        value = boxOf(*value).value();
    }
    // The null test comes first since the later ones dereference value; an empty box can make it
    // null even when onearg is not.
    if (value == nullptr || value->is_datatype() || value->get_type() == Variable::TAVOLIST) {
        writer.set(value);
    } else if (value->get_type() == Variable::EXT_OBJECT) {
        if (global) refuseInGlobalMode();
        writer.setAsOref(connection.registry_NetRemoteObject_TAVOObject_get_oref_from_object(value, nullptr));
    } else if (value->get_type() == Variable::TAVOREFERENCE && global) {
        refuseInGlobalMode();
    } else {
        // Arrays, core objects, metatypes and boxes inside boxes are not host
        // objects: they never reach the host's reference counting.
        throw CoreException(ERROR_UNKNOWN_ARG, L"argument of type " +
                                                   std::to_wstring(static_cast<int>(value->get_type())) +
                                                   L" is neither data nor a host object");
    }
    if (byReference) writer.set_saved_offset_type_as_pass_by_reference();
}

// Reads in the order of the reply: the result first, then the by-reference values. A TUPLE takes
// two items, a name and a value, and returns them as an array of two.
Variable* TAVO::readReply(Connection& connection, ListReader& reader, bool global, MetaType return_type,
                          Variable* args) {
    std::unique_ptr<Variable> result;
    if (return_type == TUPLE) {
        // Held in a unique_ptr so that the name is freed if reading the value throws.
        std::unique_ptr<Variable> name(readResult(connection, reader, NON_NULL_STRING, global));
        std::unique_ptr<Variable> value(readResult(connection, reader, NON_NULL_VARIANT, global));
        result.reset(Variable::new_array(2));
        result->set_array_item(0, name.release());
        result->set_array_item(1, value.release());
    } else {
        result.reset(readResult(connection, reader, return_type, global));
    }
    // The result is still owned here, so an exception while the boxes are filled frees it.
    readReferences(connection, reader, args, global);
    return result.release();
}

// Turns the next reply item into a Variable the caller owns. With return type NONE no item is
// consumed, so the by-reference values are then read from the reader's current position.
Variable* TAVO::readResult(Connection& connection, ListReader& reader, MetaType return_type, bool /*global*/) {
    // A reply without the item gives NONE, never a null that the binding
    // would take for a failure with a stale error.
    if (return_type == NONE || reader.isEnd()) return Variable::new_none();
    // For a variant the item itself decides: plain data is returned unchanged, while a server
    // reference is converted to its digits, parsed to a number and mapped by the registry to an
    // object.
    if (return_type == NULLABLE_VARIANT || return_type == NON_NULL_VARIANT) {
        std::unique_ptr<Variable> value(reader.getVariable(return_type));
        if (!value->is_oref()) return value.release();
        const std::unique_ptr<Variable> digits(value->convert_to_wstring_variable());
        const Connection::IOREF oref = NativeProtocol::parseOref(digits->get_wstring());
        return Variable::new_extension_object(connection.registry_map_oref_to_object(oref));
    }
    // Filled by the reader when the item turns out to be a reference although a plain type was
    // requested.
    WOREF oref;
    std::unique_ptr<Variable> value(reader.getVariable(return_type, oref));
    // A reference where no object was asked for is released at once.
    if (!oref.val.empty()) connection.close_unused_OREF(oref.val);
    return value.release();
}

// Items are matched to boxes by order alone. For arguments (1, box, "a", box) two items are read,
// the first for the second argument and the next for the fourth.
void TAVO::readReferences(Connection& connection, ListReader& reader, Variable* args, bool global) {
    if (args == nullptr || global) return;
    if (args->get_type() != Variable::ARRAY) {
        readReference(connection, reader, args);
        return;
    }
    for (size_t i = 0; i < args->get_length(); ++i) readReference(connection, reader, args->get_array_item(i));
}

void TAVO::readReference(Connection& connection, ListReader& reader, Variable* onearg) {
    // Returns before reading, so an argument that is no box takes no item away from the boxes
    // after it.
    if (onearg == nullptr || onearg->get_type() != Variable::TAVOREFERENCE) return;
    TAVOReference& box = boxOf(*onearg);
    // Read as a variant, so a box can receive data or an object whatever it held before. If the
    // reply has already ended, the box gets NONE.
    std::unique_ptr<Variable> value(readResult(connection, reader, NULLABLE_VARIANT, false));
    // The box outlives the reply buffer.
    if (CoreOption::get_BORROW_BUFFER_ELEMENTS()) value->persist();
    box.replaceValue(std::move(value));
}

}  // namespace zorvo
