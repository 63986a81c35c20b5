# Values shared with the service. They end up in one generated header,
# BuildConfig.h; no source file writes them down itself.
set(NETPHONE_SERVICE_URL "http://127.0.0.1:8080" CACHE STRING "HTTP base address of the service")
set(NETPHONE_VOIP_SERVERS "127.0.0.1;127.0.0.1;127.0.0.1;127.0.0.1" CACHE STRING "The four built-in signalling hosts")
set(NETPHONE_VOIP_PORT "2013" CACHE STRING "Signalling port of the built-in hosts")
set(NETPHONE_TEA_DELTA "0x2F1A6C3D" CACHE STRING "Cipher round constant")
set(NETPHONE_SERVER_LIST_KEY "SrvListKey#2013!" CACHE STRING "Key text for server addresses (16 characters)")
set(NETPHONE_COMMAND_KEY "CmdKey@VoIP2013!" CACHE STRING "Key text for signalling commands (16 characters)")
set(NETPHONE_PIN_PREFIX "#" CACHE STRING "Password digest prefix (1 character)")
set(NETPHONE_PIN_SUFFIX "@pin" CACHE STRING "Password digest suffix (4 characters)")
set(NETPHONE_REGISTER_SALT "rg#4" CACHE STRING "Registration signature salt (4 characters)")
set(NETPHONE_BULLETIN_SALT "b3!" CACHE STRING "Bulletin signature salt (3 characters)")
set(NETPHONE_CHECKUSER_SALT "ck5$%" CACHE STRING "Account check signature salt (5 characters)")
set(NETPHONE_WEB_SITE "http://127.0.0.1:8080/site" CACHE STRING "Base of the service web site")
set(NETPHONE_VERSION "${PROJECT_VERSION}" CACHE STRING "Short version string")

function(netphone_check_length var len)
  string(LENGTH "${${var}}" n)
  if(NOT n EQUAL ${len})
    message(FATAL_ERROR "${var} must have ${len} characters, has ${n}")
  endif()
endfunction()
netphone_check_length(NETPHONE_SERVER_LIST_KEY 16)
netphone_check_length(NETPHONE_COMMAND_KEY 16)
netphone_check_length(NETPHONE_PIN_PREFIX 1)
netphone_check_length(NETPHONE_PIN_SUFFIX 4)
netphone_check_length(NETPHONE_REGISTER_SALT 4)
netphone_check_length(NETPHONE_BULLETIN_SALT 3)
netphone_check_length(NETPHONE_CHECKUSER_SALT 5)

list(LENGTH NETPHONE_VOIP_SERVERS _nservers)
if(NOT _nservers EQUAL 4)
  message(FATAL_ERROR "NETPHONE_VOIP_SERVERS must name four hosts")
endif()
list(GET NETPHONE_VOIP_SERVERS 0 NETPHONE_VOIP_SERVER_0)
list(GET NETPHONE_VOIP_SERVERS 1 NETPHONE_VOIP_SERVER_1)
list(GET NETPHONE_VOIP_SERVERS 2 NETPHONE_VOIP_SERVER_2)
list(GET NETPHONE_VOIP_SERVERS 3 NETPHONE_VOIP_SERVER_3)

# C++ string literals: escape backslashes and quotes.
foreach(v NETPHONE_SERVICE_URL NETPHONE_SERVER_LIST_KEY NETPHONE_COMMAND_KEY NETPHONE_PIN_PREFIX
          NETPHONE_PIN_SUFFIX NETPHONE_REGISTER_SALT NETPHONE_BULLETIN_SALT NETPHONE_CHECKUSER_SALT
          NETPHONE_WEB_SITE NETPHONE_VERSION NETPHONE_VOIP_SERVER_0 NETPHONE_VOIP_SERVER_1
          NETPHONE_VOIP_SERVER_2 NETPHONE_VOIP_SERVER_3)
  string(REPLACE "\\" "\\\\" _esc "${${v}}")
  string(REPLACE "\"" "\\\"" _esc "${_esc}")
  set(${v}_LIT "\"${_esc}\"")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildConfig.h.in ${CMAKE_BINARY_DIR}/generated/BuildConfig.h @ONLY)
