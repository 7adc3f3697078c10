// The fixture of the cloud session widget's offscreen tests: the local back
// end (CloudBackend) with the in-game controls' paths installed, a session
// library handle that is never initialised (every command to the game
// machine is refused), and the launch record of a signed-in user pointed at
// the back end. Header only.
// Lifetime: one per test; TearDown destroys the handle (a derived fixture
// closes its windows first), the back end stops with the object.
#pragma once

#include <gtest/gtest.h>

#include "CloudBackend.h"
#include "CloudControls.h"
#include "other/gamecloudparam.h"
#include "winkqsdk.h"

namespace gamewidgettest {

class CloudControlsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cloud.Start());
        m_controls.Install(m_cloud.backend);
        m_sdk = KQ_CreatSdkClass(0);
        ASSERT_NE(nullptr, m_sdk);
        m_param.as_url = m_cloud.backend.HttpUrl();
        m_param.user_token = "user-token";
        m_param.game_type = 1;
        m_param.display_grade = 8;
        m_param.sdk_handle = m_sdk;
    }
    void TearDown() override { KQ_DestroySdkClass(m_sdk); }

    CloudBackend m_cloud;
    kqservice::CloudControls m_controls;
    void* m_sdk = nullptr;
    T_GameCloudParam m_param;
};

}  // namespace gamewidgettest
