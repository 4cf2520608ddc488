// Base fixture of the Kerberos tests that call the module directly: the
// run's realm, skipped without a KDC, with the GSS-API table loaded.
#pragma once

#include "gssload.h"

#include "KdcRealm.h"

#include <gtest/gtest.h>

class KerberosTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!realm.running()) GTEST_SKIP() << "no KDC: run through ctest";
        ASSERT_EQ(load_gssapi(nullptr, 0), 1);
    }
    KdcRealm realm;
};
