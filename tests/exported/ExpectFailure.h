// Checks of the calling thread's last-error record after exported calls: a
// failed call returned null and left its code and message; a call that must
// store nothing left the record as it was.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zorvocore/zorvocore.h"

namespace exported_test {

using Owned = std::unique_ptr<zorvo::Variable>;

inline std::string narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The call returned null (the result is deleted) and failed with `code` and
// a message that ends with `details`.
inline void expectFailure(zorvo::Variable* result, zorvo::ErrorCode code, const std::wstring& details) {
    Owned owner(result);
    EXPECT_EQ(result, nullptr);
    const zorvo::ErrorDescriptor* error = zorvocore_getLastError();
    EXPECT_EQ(error->errorCode, code);
    const std::wstring& message = error->errorMessage;
    EXPECT_TRUE(message.size() >= details.size() &&
                message.compare(message.size() - details.size(), details.size(), details) == 0)
        << narrow(message);
}

// Leaves a known failure (a null connection handle) in the calling thread's
// record and returns a copy of it.
inline zorvo::ErrorDescriptor knownFailure() {
    Owned none(zorvocore_executeTAVOConnection(nullptr, zorvo::TAVOConnectionCode::GET_PORT, nullptr));
    EXPECT_EQ(zorvocore_getLastError()->errorCode, zorvo::ERROR_BAD_ARG);
    return *zorvocore_getLastError();
}

// The record is still `expected`.
inline void expectRecordIs(const zorvo::ErrorDescriptor& expected) {
    const zorvo::ErrorDescriptor* now = zorvocore_getLastError();
    EXPECT_EQ(now->errorCode, expected.errorCode);
    EXPECT_EQ(now->sqlcode, expected.sqlcode);
    EXPECT_EQ(now->errorMessage, expected.errorMessage);
}

}  // namespace exported_test
