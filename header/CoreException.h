// CoreException: the core library's exception, an ErrorCode and a wide
// message composed from the fixed message table. what() is always empty;
// the message is wwhat(). Thrown by value, caught by reference.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "zorvocore/ErrorCode.h"

namespace zorvo {

// The fixed message table: 49 codes, each with its group tag and text.
// Built on first use, read-only afterwards, safe to read from any thread.
const std::map<ErrorCode, const wchar_t*>& errorCodeDescription();

// The table text of `code`, or the general-error text for a code outside it.
const wchar_t* errorText(ErrorCode code);

// Widens 8-bit text one character per byte. Bytes are zero-extended
// (0xC3 becomes U+00C3), so every result is a valid wide character.
std::wstring widenBytes(const std::string& text);

class CoreException : public std::runtime_error {
public:
    CoreException();
    CoreException(const CoreException& other);
    explicit CoreException(const std::string& err);
    explicit CoreException(const char* err);
    explicit CoreException(const std::wstring& err);
    explicit CoreException(ErrorCode err);
    CoreException(ErrorCode err, const std::wstring& details);
    CoreException(ErrorCode err, const std::string& details);
    CoreException(ErrorCode err, const char* details) : CoreException(err, std::string(details)) {}
    ~CoreException() override;

    CoreException& operator=(const CoreException& other);

    std::wstring wwhat() const { return errorMessage; }
    ErrorCode code() const { return errorCode; }

protected:
    ErrorCode errorCode;
    std::wstring errorMessage;
};

}  // namespace zorvo
