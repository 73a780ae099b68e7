# What the companion client support leaves to the maker of a build. Everything is empty by
# default: an unconfigured build refuses every companion build (no release key) and fails
# whatever needs an unconfigured address before making any request.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VANTOR_NORVALE_OFFICIAL_KEYS "" CACHE FILEPATH
  "File of the companion project's official release keys (base64 Ed25519, one a line)")
set(VANTOR_NORVALE_LEGACY_KEYS "" CACHE FILEPATH
  "File of the companion's offline launcher release keys (base64 Ed25519, one a line)")

set(VANTOR_NORVALE_OFFICIAL_REPOSITORY "" CACHE STRING "owner/name of the companion client's repository")
set(VANTOR_NORVALE_LEGACY_REPOSITORY "" CACHE STRING "owner/name of the companion's offline launcher repository")
set(VANTOR_NORVALE_CATALOG_SITE "" CACHE STRING "Base address of the companion catalog site, ending in /")
set(VANTOR_NORVALE_WEB_SITE "" CACHE STRING "Base address of the companion project's pages, ending in /")
set(VANTOR_NORVALE_RELAY_HOST "" CACHE STRING "Host of the companion relay")
set(VANTOR_NORVALE_SKIN_HOST "" CACHE STRING "Host of the skins the companion client shows")

set(_no_keys ${CMAKE_BINARY_DIR}/generated/norvale-no-keys.txt)
file(CONFIGURE OUTPUT ${_no_keys} CONTENT "")
set(_official_keys ${_no_keys})
set(_legacy_keys ${_no_keys})
include(${CMAKE_CURRENT_LIST_DIR}/check_release_keys.cmake)
if(VANTOR_NORVALE_OFFICIAL_KEYS)
  set(_official_keys ${VANTOR_NORVALE_OFFICIAL_KEYS})
endif()
if(VANTOR_NORVALE_LEGACY_KEYS)
  set(_legacy_keys ${VANTOR_NORVALE_LEGACY_KEYS})
endif()
# A list the launcher could not parse fails here rather than at its first companion check;
# an edited file is checked again.
foreach(_keys IN ITEMS ${_official_keys} ${_legacy_keys})
  vantor_check_release_key_file(${_keys})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_keys})
endforeach()

set(_keys_cpp ${CMAKE_BINARY_DIR}/generated/norvale_release_keys.cpp)
add_custom_command(OUTPUT ${_keys_cpp}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py ${_keys_cpp}
    game/norvale/release_keys.h vantor::game::norvale
    official_release_keys=${_official_keys} legacy_release_keys=${_legacy_keys}
  DEPENDS ${_official_keys} ${_legacy_keys} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.py
  COMMENT "Embedding the companion release keys"
  VERBATIM)
target_sources(vantor_embedded PRIVATE ${_keys_cpp})

set_source_files_properties(${CMAKE_SOURCE_DIR}/src/game/norvale/services.cpp
  PROPERTIES COMPILE_DEFINITIONS
  "VANTOR_NORVALE_OFFICIAL_REPOSITORY=\"${VANTOR_NORVALE_OFFICIAL_REPOSITORY}\";VANTOR_NORVALE_LEGACY_REPOSITORY=\"${VANTOR_NORVALE_LEGACY_REPOSITORY}\";VANTOR_NORVALE_CATALOG_SITE=\"${VANTOR_NORVALE_CATALOG_SITE}\";VANTOR_NORVALE_WEB_SITE=\"${VANTOR_NORVALE_WEB_SITE}\";VANTOR_NORVALE_RELAY_HOST=\"${VANTOR_NORVALE_RELAY_HOST}\";VANTOR_NORVALE_SKIN_HOST=\"${VANTOR_NORVALE_SKIN_HOST}\"")

# Browsing reads the catalog's sites on its own, so the catalog works without the services
# record; the values are the two above, empty until the maker sets them.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/game/norvale_catalog/sites.cpp
  PROPERTIES COMPILE_DEFINITIONS
  "VANTOR_NORVALE_CATALOG_SITE=\"${VANTOR_NORVALE_CATALOG_SITE}\";VANTOR_NORVALE_WEB_SITE=\"${VANTOR_NORVALE_WEB_SITE}\"")
