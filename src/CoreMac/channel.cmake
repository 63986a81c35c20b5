# Audio devices (PortAudio and file backends) and the media channel.
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# ALSA's device list, for the descriptions of the devices PortAudio names.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
if(NOT TARGET PkgConfig::SPEEXDSP)
  pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
endif()

target_sources(CoreMac PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseAudioDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PulseAudioStreams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioTester.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WavFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CaptureRing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaPacket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundChannel.cpp)
target_link_libraries(CoreMac PUBLIC PkgConfig::PORTAUDIO PkgConfig::PULSE PkgConfig::ALSA
  PkgConfig::SPEEXDSP)
