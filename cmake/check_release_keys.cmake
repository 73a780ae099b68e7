# The release key lists are compiled into the launcher, and a list that does not parse would
# only show when the launcher first checks a companion build (the official list then ends the
# process). The same line rules as the launcher's parser are checked here, so a bad file fails
# the configure step instead, naming the file and line.
#
# Included, it defines vantor_check_release_key_file(PATH). Run as a script
# (cmake -DVANTOR_KEY_FILE=PATH -P check_release_keys.cmake) it checks that one file.

# A line is trimmed of white space (the launcher's set, in UTF-8), then skipped when empty or
# a `#` comment; any other line must be the strict standard base64 of 32 bytes: 43 symbols
# whose last one leaves no stray bits, and one "=".
function(vantor_check_release_key_file path)
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${path}: release key file not found")
  endif()
  file(READ "${path}" _text HEX)
  # Byte pairs, so that nothing below matches across a byte boundary.
  string(REGEX REPLACE "(..)" "\\1 " _text "${_text}")
  # Line feeds end lines; one carriage return before one is dropped.
  string(REPLACE "0d 0a " "0a " _text "${_text}")
  string(REPLACE "0a " ";" _lines "${_text}")
  set(_space "(0[9a-d]|20|c2 85|c2 a0|e1 9a 80|e2 80 8[0-9a]|e2 80 a[89f]|e2 81 9f|e3 80 80) ")
  set(_number 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    set(_rest "")
    while(NOT _rest STREQUAL _line)
      set(_rest "${_line}")
      string(REGEX REPLACE "^${_space}" "" _line "${_line}")
      string(REGEX REPLACE "${_space}$" "" _line "${_line}")
    endwhile()
    if(_line STREQUAL "" OR _line MATCHES "^23 ")
      continue()
    endif()
    string(REPLACE " " "" _hex "${_line}")
    if(NOT _hex MATCHES "^([2-7][0-9a-f])+$")
      message(FATAL_ERROR "${path}:${_number}: not base64 (a byte outside printable ASCII)")
    endif()
    set(_key "")
    string(LENGTH "${_hex}" _hex_length)
    math(EXPR _last "${_hex_length} - 2")
    foreach(_at RANGE 0 ${_last} 2)
      string(SUBSTRING "${_hex}" ${_at} 2 _byte)
      math(EXPR _code "0x${_byte}")
      string(ASCII ${_code} _char)
      string(APPEND _key "${_char}")
    endforeach()
    if(NOT _key MATCHES "^[A-Za-z0-9+/]+=*$")
      message(FATAL_ERROR "${path}:${_number}: not base64: ${_key}")
    endif()
    string(LENGTH "${_key}" _length)
    math(EXPR _partial "${_length} % 4")
    if(NOT _partial EQUAL 0)
      message(FATAL_ERROR "${path}:${_number}: not base64: ${_key}")
    endif()
    if(NOT _length EQUAL 44 OR NOT _key MATCHES "^[A-Za-z0-9+/]+=$")
      message(FATAL_ERROR "${path}:${_number}: not a 32-byte Ed25519 public key: ${_key}")
    endif()
    if(NOT _key MATCHES "[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "${path}:${_number}: not base64 (stray bits in its last symbol): ${_key}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VANTOR_KEY_FILE)
  vantor_check_release_key_file("${VANTOR_KEY_FILE}")
endif()
