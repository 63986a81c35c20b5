// A call through a real netphone-service to an ordinary number (the service echoes it), on
// the audio devices of CallManager::setAudioSettings: placed, waited on until it is
// established and until media has flowed both ways. Used on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "CallManager.h"
#include "CallTestSupport.h"

namespace calltest {

// Null, with a test failure saying why, when the call does not get that far within 30 s
// each. `frames`: played and captured audio buffers, and received packets (half as many).
inline std::shared_ptr<CallManager> establishCall(const ServiceProcess& service,
                                                  const NotificationLog& log, int frames = 50) {
    auto call = CallManager::create();
    if (!call->MakeVoipCall(service.voipHost(), service.voipPort())) {
        ADD_FAILURE() << "the call could not be placed";
        return nullptr;
    }
    call->set_callNum("13912345678");
    if (!testsupport::waitEvents([&] { return log.count(nf::kVoipEsta) == 1; }, 30000)) {
        ADD_FAILURE() << "the call was never established: " << service.logText().toStdString();
        return nullptr;
    }
    if (!testsupport::waitEvents(
            [&] {
                const SoundChannelStats s = call->mediaStatistics();
                return s.playoutReads > std::uint64_t(frames) &&
                       s.captureFrames > std::uint64_t(frames) &&
                       s.packetsReceived > std::uint64_t(frames / 2);
            },
            30000)) {
        ADD_FAILURE() << "no media both ways";
        return nullptr;
    }
    return call;
}

}  // namespace calltest
