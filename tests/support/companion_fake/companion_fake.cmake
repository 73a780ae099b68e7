# The companion's command-line programs exist here only as one stand-in executable, placed under
# each of the companion's program names beside its script (see companion_fake.cpp).
set(_companion_fake_dir ${CMAKE_BINARY_DIR}/companion-fake)
add_executable(norvale_companion_fake ${CMAKE_CURRENT_SOURCE_DIR}/support/companion_fake/companion_fake.cpp)
target_link_libraries(norvale_companion_fake PRIVATE vantor_core vantor_warnings
  vantor_test_flags)
set_target_properties(norvale_companion_fake PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_companion_fake_dir})
foreach(_name norvale-prepare norvale-client norvale-launcher)
  add_custom_command(TARGET norvale_companion_fake POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:norvale_companion_fake> ${_companion_fake_dir}/${_name}
    VERBATIM)
endforeach()
add_dependencies(vantor_test_support norvale_companion_fake)
file(GENERATE OUTPUT ${VANTOR_TEST_PATHS_DIR}/companion_fake_paths.h CONTENT "#pragma once
#define VANTOR_COMPANION_FAKE_DIR \"${_companion_fake_dir}\"
")
