// Fuzz entry point of the cursor's readers of reply descriptions: arbitrary
// bytes are read as a prepare reply (feature block, columns, parameters)
// against statements of several parameter layouts, and as parameter entries
// in the procedure form; the description is built after each. Errors are
// expected; crashes, overreads, leaks, hangs and broken invariants are not.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BufferReader.h"
#include "Connection.h"
#include "CoreException.h"
#include "dbapi/Cursor.h"
#include "FuzzCheck.h"
#include "ReceivedBytes.h"

using namespace zorvo;

namespace {

// The statement's parameters: `count` caller markers, every third one a
// lifted literal.
void parametersOf(Cursor& cursor, size_t count) {
    cursor.parameters = std::make_unique<ParameterCollection>();
    for (size_t i = 0; i < count; ++i)
        cursor.parameters->add(i % 3 == 2 ? new Parameter(Variable::new_integer(static_cast<long>(i)))
                                          : new Parameter(Parameter::INPUT, L'?'));
}

// What every reader leaves, failed or not.
void checkState(Cursor& cursor) {
    delete cursor.description();
    for (const Column* c : cursor.columns) check(c != nullptr);
    if (ParameterCollection* pc = cursor.parameters.get()) {
        for (int32_t position : pc->userIndex)
            check(position == -1 || (position >= 0 && static_cast<size_t>(position) < pc->size()));
        check(pc->userParamCnt >= 0 && static_cast<size_t>(pc->userParamCnt) <= pc->size());
    }
}

template <typename Read>
void attempt(Cursor& cursor, Read&& read) {
    try {
        read();
    } catch (const CoreException&) {
    }
    checkState(cursor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Connection* connection = Connection::createConnection();
    {
        Cursor cursor(connection);
        BufferReader wire(Unicode);
        for (size_t params : {0, 1, 2, 3}) {
            // A prepare reply with and without the feature block.
            for (bool feature : {true, false}) {
                loadReceived(wire, data, size);
                parametersOf(cursor, params);
                cursor.statementFeatureOption = 0;
                if (feature) attempt(cursor, [&] { cursor.checkStatementFeature(&wire); });
                attempt(cursor, [&] { cursor.columnInfo(&wire); });
                attempt(cursor, [&] { cursor.parameterInfo(&wire); });
            }
            // Parameter entries in the procedure form, the count from the
            // body's first item.
            loadReceived(wire, data, size);
            parametersOf(cursor, params);
            cursor.statementFeatureOption = params == 2 ? Cursor::FEATURE_FAST_INSERT : 0;
            attempt(cursor, [&] { cursor.readParameterData(&wire, wire.getInt(), true); });
            cursor.cleanUp();
        }
        cursor.cleanUpQuery();
    }
    connection->decrement_reference_count();
    return 0;
}
