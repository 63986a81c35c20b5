# Media engine core: frame lists, FIFO, jitter buffer, gain control, echo canceller
# and the codec / DSP wrappers.
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(BCG729 REQUIRED IMPORTED_TARGET libbcg729)

target_sources(CoreMac PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FrameList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FramePool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FIFO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JitterBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LowDelayPlayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlayoutDelayMeter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FarEndActivity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AGC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/G729Codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpeexDsp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AecProcessor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AEC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WakeEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThreadWakeups.cpp)
target_link_libraries(CoreMac PUBLIC PkgConfig::SPEEXDSP PkgConfig::BCG729)
