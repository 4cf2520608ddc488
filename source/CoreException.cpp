// The error message table and the composition of CoreException messages.

#include "CoreException.h"

#include "SQLException.h"

namespace zorvo {

// Turns error codes and details into the wide text that exceptions carry. A constructor given a
// code looks its text up through errorText, and compose appends the details if there are any to
// add; constructors given only a text store it without a table prefix under ERROR_GENERAL. Narrow
// text passes through widenBytes first. SQLException builds on the same path with ERROR_SQL and
// keeps the server's code beside the message.
const std::map<ErrorCode, const wchar_t*>& errorCodeDescription() {
    // Built on the first call, which C++ guards against concurrent threads. The values are string
    // literals, so pointers taken from the table stay valid for the whole run.
    static const std::map<ErrorCode, const wchar_t*> table = {
        {ERROR_NO_ERROR, L"<NO ERROR> No error"},
        {ERROR_GENERAL, L"<GENERAL ERROR> General error"},
        {ERROR_SYSTEM, L"<SYSTEM ERROR> System exception"},
        {ERROR_INTERNAL, L"<INTERNAL ERROR> Internal error"},
        {ERROR_SERVER_TIMEOUT, L"<COMMUNICATION LINK ERROR> Server timed out"},
        {ERROR_SHARED_CON_ERROR, L"<COMMUNICATION LINK ERROR> Shared connection error"},
        {ERROR_FAILED_TO_CONNECT, L"<COMMUNICATION LINK ERROR> Failed to connect to server"},
        {ERROR_FAILED_TO_ACCEPT, L"<COMMUNICATION LINK ERROR> Failed to accept connection"},
        {ERROR_FAILED_TO_SEND, L"<COMMUNICATION LINK ERROR> Failed to send message"},
        {ERROR_FAILED_TO_RECEIVE, L"<COMMUNICATION LINK ERROR> Failed to receive message"},
        {ERROR_FAILED_TO_LISTEN, L"<COMMUNICATION LINK ERROR> Failed to start server"},
        {ERROR_SERVER_DISCONNECT, L"<COMMUNICATION LINK ERROR> Server disconnected"},
        {ERROR_LINK_FAILURE, L"<COMMUNICATION LINK ERROR> Communication link failure"},
        {ERROR_CONNECTION_CLOSED, L"<COMMUNICATION LINK ERROR> Connection closed"},
        {ERROR_CURSOR_CLOSED, L"<COMMUNICATION LINK ERROR> Cursor closed"},
        {ERROR_BAD_ARG, L"<ARGUMENT ERROR> Bad argument given"},
        {ERROR_LARGE_ARG, L"<ARGUMENT ERROR> Argument value too large"},
        {ERROR_EMPTY_ARG, L"<ARGUMENT ERROR> Empty argument given"},
        {ERROR_BAD_POS_ARG, L"<ARGUMENT ERROR> Argument in wrong position"},
        {ERROR_UNTERM_ARG, L"<ARGUMENT ERROR> Parameter unterminated"},
        {ERROR_NUM, L"<DATA ERROR> Invalid number"},
        {ERROR_DOUBLE, L"<DATA ERROR> Error converting to double"},
        {ERROR_FLOAT, L"<DATA ERROR> Error converting to float"},
        {ERROR_DECIMAL_OVERFLOW, L"<DATA ERROR> Decimal out of range"},
        {ERROR_NAN_TO_INT, L"<DATA ERROR> Cannot convert NAN to integer"},
        {ERROR_INF_TO_INT, L"<DATA ERROR> Cannot convert INF to integer"},
        {ERROR_ENCODING, L"<DATA ERROR> String encoding/decoding error"},
        {ERROR_OLD_PROTOCOL, L"<SUPPORT ERROR> connection failed: TAVO xDBC protocol is not compatible"},
        {ERROR_8BIT_SERVER, L"<SUPPORT ERROR> Cannot connect to 8 bit server"},
        {ERROR_UNIMPL, L"<SUPPORT ERROR> Unimplemented method"},
        {ERROR_UNSUPPORTED, L"<SUPPORT ERROR> Feature is not supported"},
        {ERROR_UNKNOWN, L"<SUPPORT ERROR> Unknown error occured"},
        {ERROR_NOT_LIST, L"<LIST ERROR> Buffer does not contain an TAVO list"},
        {ERROR_WRONG_INDEX, L"<LIST ERROR> List index out of bounds"},
        {ERROR_UNKNOWN_TYPE, L"<LIST ERROR> Incorrect list format, unsupported type for TAVOList"},
        {ERROR_UNKNOWN_ARG, L"<LIST ERROR> Cannot write argument in list: unknown list type detected"},
        {ERROR_END_OF_LIST, L"<LIST ERROR> List index out of bounds: End of list"},
        {ERROR_UNDEFINED_LIST, L"<LIST ERROR> List item is undefined"},
        {ERROR_COMP_DOUBLE, L"<LIST ERROR> Cannot embed an TAVOList with Compact Double enabled into an TAVOList with Compact Double disabled"},
        {ERROR_MESSAGE_TYPE, L"<COMMUNICATION ERROR> Unknown Message type"},
        {ERROR_MESSAGE_INVALID, L"<COMMUNICATION ERROR> Invalid Message received"},
        {ERROR_MESSAGE_SEQ, L"<COMMUNICATION ERROR> Message out of order"},
        {ERROR_MESSAGE_TOO_LARGE, L"<COMMUNICATION ERROR> Message too large"},
        {ERROR_BUFFER_TOO_SMALL, L"<BUFFER ERROR> Buffer overflowed, buffer size too small"},
        {ERROR_MEMORY_NREALLOC, L"<BUFFER ERROR> Memory can not be reallocated, see used constructor"},
        {ERROR_SQL, L"<SQL ERROR>"},
        {ERROR_PARAMETER, L"<PARAMETER ERROR>"},
        {ERROR_SQL_STATEMENT, L"<SQL STATEMENT ERROR>"},
        {ERROR_USAGE, L"<USAGE ERROR>"},
    };
    return table;
}

const wchar_t* errorText(ErrorCode code) {
    const auto& table = errorCodeDescription();
    auto it = table.find(code);
    // A code without a row gets the ERROR_GENERAL text, so the result is never null. That row must
    // stay in the table, because at() throws std::out_of_range without it.
    return it != table.end() ? it->second : table.at(ERROR_GENERAL);
}

std::wstring widenBytes(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // Each byte becomes one wide character with the same value; nothing is decoded, so the two
    // UTF-8 bytes C3 A9 give two characters. Going through unsigned char keeps bytes above 7F from
    // being sign-extended where char is signed: E9 becomes 00E9.
    for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

namespace {

// ERROR_BAD_ARG with "port" gives "<ARGUMENT ERROR> Bad argument given; Details: port". Empty
// details still leave the "; Details: " ending.
std::wstring compose(ErrorCode code, const std::wstring& details) {
    std::wstring message = errorText(code);
    message += L"; Details: ";
    message += details;
    return message;
}

}  // namespace

// The message stays empty here; not even the general text from the table is filled in.
CoreException::CoreException() : std::runtime_error(""), errorCode(ERROR_GENERAL) {}

// The base is built anew with an empty string instead of being copied. Nothing is lost, as every
// constructor gives it the empty string and keeps the real text in errorMessage.
CoreException::CoreException(const CoreException& other)
    : std::runtime_error(""), errorCode(other.errorCode), errorMessage(other.errorMessage) {}

CoreException::CoreException(const std::string& err)
    : std::runtime_error(""), errorCode(ERROR_GENERAL), errorMessage(widenBytes(err)) {}

// A null pointer becomes an empty text, because building a std::string from null is undefined.
CoreException::CoreException(const char* err) : CoreException(std::string(err ? err : "")) {}

CoreException::CoreException(const std::wstring& err)
    : std::runtime_error(""), errorCode(ERROR_GENERAL), errorMessage(err) {}

// Stores the table text alone, without a details part. For a code missing from the table,
// errorCode keeps the given value while the message is the general one.
CoreException::CoreException(ErrorCode err)
    : std::runtime_error(""), errorCode(err), errorMessage(errorText(err)) {}

CoreException::CoreException(ErrorCode err, const std::wstring& details)
    : std::runtime_error(""), errorCode(err), errorMessage(compose(err, details)) {}

// Widens byte by byte and hands over to the wide constructor, so both forms yield the same layout.
// Plain literals, such as the one for an unconfigured message header, arrive here.
CoreException::CoreException(ErrorCode err, const std::string& details)
    : CoreException(err, widenBytes(details)) {}

CoreException::~CoreException() = default;

CoreException& CoreException::operator=(const CoreException& other) {
    // The base is not assigned, since its text is empty in both objects. Assigning an object to
    // itself is harmless.
    errorCode = other.errorCode;
    errorMessage = other.errorMessage;
    return *this;
}

// errorCode is ERROR_SQL for every server error, so callers tell them apart by sqlcode. The number
// is not put into the message: code -1 with "x" reads "<SQL ERROR>; Details: x".
SQLException::SQLException(int code, const std::wstring& details)
    : CoreException(ERROR_SQL, details), sqlcode(code) {}

// Takes narrow details, which the base widens byte by byte; the result otherwise matches the wide
// form.
SQLException::SQLException(int code, const std::string& details)
    : CoreException(ERROR_SQL, details), sqlcode(code) {}

SQLException::~SQLException() = default;

}  // namespace zorvo
