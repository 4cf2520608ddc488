// Fuzz entry point of the cursor's readers of procedure replies: arbitrary
// bytes are read as a procedure description (strictly and loosely, by every
// cursor type, against caller markers of several layouts and return-value
// states), then what is left as the output values. Errors are expected;
// crashes, overreads, leaks, hangs and broken invariants are not.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "BufferReader.h"
#include "Connection.h"
#include "CoreException.h"
#include "dbapi/Cursor.h"
#include "FuzzCheck.h"
#include "ReceivedBytes.h"

using namespace zorvo;

namespace {

constexpr Parameter::ParameterMode kModes[] = {Parameter::INPUT, Parameter::OUTPUT, Parameter::DEFAULT_PARAMETER,
                                               Parameter::UNKNOWN, Parameter::INPUT_OUTPUT};

void parametersOf(Cursor& cursor, size_t count, size_t shift) {
    cursor.parameters = std::make_unique<ParameterCollection>();
    for (size_t i = 0; i < count; ++i) cursor.parameters->add(new Parameter(kModes[(i + shift) % 5]));
}

void checkState(Cursor& cursor, size_t bodySize) {
    check(cursor.hasReturnValue >= Cursor::NO_RETURN_VALUE && cursor.hasReturnValue <= Cursor::NULL_RETURN_VALUE);
    // Nothing grows beyond what the body could describe.
    if (cursor.parameters) check(cursor.parameters->size() <= bodySize + 8);
    if (cursor.outputParameterList) check(cursor.outputParameterList->getBufferSize() <= bodySize + 3);
}

template <typename Read>
void attempt(Cursor& cursor, size_t bodySize, Read&& read) {
    try {
        read();
    } catch (const CoreException&) {
    }
    checkState(cursor, bodySize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Connection* connection = Connection::createConnection();
    {
        Cursor cursor(connection);
        BufferReader wire(Unicode);
        for (Cursor::CursorType type : {Cursor::CALLABLE, Cursor::PREPARED, Cursor::DEFAULT}) {
            for (int32_t ret = Cursor::NO_RETURN_VALUE; ret <= Cursor::NULL_RETURN_VALUE; ++ret) {
                for (size_t params : {0, 1, 2, 4}) {
                    cursor.cleanUp();
                    cursor.cursorType = type;
                    cursor.hasReturnValue = ret;
                    parametersOf(cursor, params, static_cast<size_t>(ret));
                    loadReceived(wire, data, size);
                    const bool strict = type == Cursor::DEFAULT;
                    attempt(cursor, size, [&] { cursor.processStoredProcedureMetaData(&wire, strict); });
                    attempt(cursor, size, [&] { cursor.getOutputParameters(&wire); });
                }
            }
        }
    }
    connection->decrement_reference_count();
    return 0;
}
