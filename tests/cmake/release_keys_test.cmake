# Runs the configure-time check of release key files over a table of small files, each in a
# fresh cmake process as the configure step meets it: good files pass, each bad one fails
# naming its file and line. Arguments: -DCHECKER=<check_release_keys.cmake> -DWORK_DIR=<dir>.

string(ASCII 194 160 nbsp)
string(ASCII 233 eacute)
set(key0 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
set(key1 "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")
set(comments "# one\n# two\n# three\n")

# name | text | expected error (empty: the file passes)
set(names)
macro(add_case name text expected)
  list(APPEND names ${name})
  set(text_${name} "${text}")
  set(expected_${name} "${expected}")
endmacro()

add_case(empty "" "")
add_case(shipped_official "${comments}${key0}\n" "")
add_case(shipped_legacy "${comments}${key0}\n\n" "")
add_case(spaced_crlf_no_final_newline
  "${comments}\r\n \t${key1}${nbsp} \r\n${key0}" "")
add_case(indented_comment "  # not a key\n${key0}\n" "")
add_case(url_alphabet "${comments}\n${key0}\nAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=\n"
  ":6: not base64: AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-=")
add_case(inner_padding "AAAA=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n" ":1: not base64: AAAA=")
add_case(short_key "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==\n"
  ":1: not a 32-byte Ed25519 public key")
add_case(no_padding "${key0}\nAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\n"
  ":2: not base64: AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8")
add_case(long_key "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n" ":1: not a 32-byte Ed25519 public key")
add_case(stray_bits "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=\n"
  ":1: not base64 (stray bits in its last symbol)")
add_case(odd_length "# c\nnotakey\n" ":2: not base64: notakey")
add_case(inner_space "AAECAwQFBgcICQoLDA0O DxAREhMUFRYXGBkaGxwdHh8=\n" ":1: not base64")
add_case(non_ascii "${comments}${key0}${eacute}\n" ":4: not base64 (a byte outside printable ASCII)")
add_case(bare_cr_inside "${key0}\r${key1}\n" ":1: not")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)
foreach(name IN LISTS names)
  set(file "${WORK_DIR}/${name}.keys")
  file(WRITE "${file}" "${text_${name}}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DVANTOR_KEY_FILE=${file} -P ${CHECKER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps long messages; the words are what count.
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expected_${name} STREQUAL "")
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${name}: refused a good file:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(FIND "${err}" "${file}${expected_${name}}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "${name}: expected '${file}${expected_${name}}', got (${rc}):\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DVANTOR_KEY_FILE=${WORK_DIR}/missing.keys -P ${CHECKER}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " err "${err}")
string(FIND "${err}" "missing.keys: release key file not found" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(SEND_ERROR "missing file: got (${rc}):\n${err}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key file case(s) wrong")
endif()
