# bootstrap.jar, the main class of every Java game launch, is compiled from
# java/lumwing-bootstrap at build time and carried in the program as one byte block. The build
# is deterministic, so the launcher can tell an intact file on disk from any other by its bytes.
find_package(Java 17 REQUIRED COMPONENTS Development)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(_bootstrap_dir ${CMAKE_SOURCE_DIR}/java/lumwing-bootstrap)
set(_bootstrap_jar ${CMAKE_BINARY_DIR}/lumwing-bootstrap/bootstrap.jar)
set(_bootstrap_cpp ${CMAKE_BINARY_DIR}/generated/lumwing_bootstrap_block.cpp)

add_custom_command(OUTPUT ${_bootstrap_jar}
  COMMAND ${Python3_EXECUTABLE} -B ${_bootstrap_dir}/build.py
    --javac ${Java_JAVAC_EXECUTABLE} --out ${_bootstrap_jar}
  DEPENDS ${_bootstrap_dir}/build.py
    ${_bootstrap_dir}/src/org/lumwingteam/launcher/LumwingBootstrap.java
  COMMENT "Building bootstrap.jar"
  VERBATIM)

add_custom_command(OUTPUT ${_bootstrap_cpp}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py ${_bootstrap_cpp}
    game/accounts/bootstrap_jar.h vantor::game::accounts
    built_in_bootstrap_jar=${_bootstrap_jar}
  DEPENDS ${_bootstrap_jar} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py
  COMMENT "Embedding bootstrap.jar"
  VERBATIM)
target_sources(vantor_embedded PRIVATE ${_bootstrap_cpp})
