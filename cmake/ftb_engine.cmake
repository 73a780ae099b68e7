# The FTB manifest engine is compiled from java/ftb-engine at build time and carried in the
# program as three byte blocks: the engine JAR, the Gson JAR and the engine's source archive.
# Every step is deterministic, so two builds give the same bytes.
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VANTOR_GSON_JAR /usr/share/java/gson-2.10.jar CACHE FILEPATH
  "The Gson JAR (from libgoogle-gson-java) the FTB engine is built against and carries")
set(VANTOR_GSON_VERSION 2.10 CACHE STRING "The version of VANTOR_GSON_JAR")
if(NOT EXISTS ${VANTOR_GSON_JAR})
  message(FATAL_ERROR "Gson JAR not found at ${VANTOR_GSON_JAR} (install libgoogle-gson-java)")
endif()

set(_ftb_engine_dir ${CMAKE_SOURCE_DIR}/java/ftb-engine)
set(_ftb_blocks_dir ${CMAKE_BINARY_DIR}/ftb-engine)
set(_ftb_blocks
  ${_ftb_blocks_dir}/vantor-ftb-engine.jar
  ${_ftb_blocks_dir}/gson.jar
  ${_ftb_blocks_dir}/vantor-ftb-engine-source.zip)
set(_ftb_blocks_cpp ${CMAKE_BINARY_DIR}/generated/ftb_engine_blocks.cpp)

add_custom_command(OUTPUT ${_ftb_blocks}
  COMMAND ${Python3_EXECUTABLE} -B ${_ftb_engine_dir}/make_blocks.py
    --javac ${Java_JAVAC_EXECUTABLE} --gson ${VANTOR_GSON_JAR}
    --gson-version ${VANTOR_GSON_VERSION} --out-dir ${_ftb_blocks_dir}
  DEPENDS
    ${_ftb_engine_dir}/make_blocks.py ${_ftb_engine_dir}/build.py
    ${_ftb_engine_dir}/src/VantorFtbEngine.java ${_ftb_engine_dir}/README.md
    ${_ftb_engine_dir}/NOTICE.md ${_ftb_engine_dir}/LICENSE-GSON.txt
    ${_ftb_engine_dir}/LICENSE-LGPL-2.1.md ${VANTOR_GSON_JAR}
  COMMENT "Building the FTB manifest engine and its source archive"
  VERBATIM)

add_custom_command(OUTPUT ${_ftb_blocks_cpp}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py ${_ftb_blocks_cpp}
    game/ftb/engine_blocks.h vantor::game::ftb
    built_in_engine_jar=${_ftb_blocks_dir}/vantor-ftb-engine.jar
    built_in_gson_jar=${_ftb_blocks_dir}/gson.jar
    built_in_engine_source_archive=${_ftb_blocks_dir}/vantor-ftb-engine-source.zip
  DEPENDS ${_ftb_blocks} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py
  COMMENT "Embedding the FTB manifest engine blocks"
  VERBATIM)
target_sources(vantor_embedded PRIVATE ${_ftb_blocks_cpp})

# The engine tests run the real engine and rebuild the blocks to compare them.
if(TARGET game_tests)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-paths/ftb_test_paths.h CONTENT "#pragma once
#define VANTOR_JAVA_EXE \"${Java_JAVA_EXECUTABLE}\"
#define VANTOR_JAVAC_EXE \"${Java_JAVAC_EXECUTABLE}\"
#define VANTOR_PYTHON_EXE \"${Python3_EXECUTABLE}\"
#define VANTOR_GSON_JAR \"${VANTOR_GSON_JAR}\"
#define VANTOR_GSON_VERSION \"${VANTOR_GSON_VERSION}\"
#define VANTOR_FTB_ENGINE_SOURCE_DIR \"${_ftb_engine_dir}\"
")
endif()
