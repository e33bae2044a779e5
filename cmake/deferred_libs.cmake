# The driver (libmongoc) and the HTTP client (libcurl) pull in a large tree of shared libraries
# whose loading slowed the start: the program reaches their functions through generated stubs
# instead, and they load with the first call (src/platform/deferred/). x86-64 only; elsewhere
# the program links them as usual.
set(DEFERRED_SOURCES "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  find_library(DEFERRED_MONGOC NAMES mongoc-1.0 REQUIRED)
  find_library(DEFERRED_CURL NAMES curl REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(DEFERRED_GEN ${CMAKE_BINARY_DIR}/generated/deferred)
  add_custom_command(OUTPUT ${DEFERRED_GEN}/deferred_stubs.S ${DEFERRED_GEN}/deferred_table.cpp
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/deferred_libs.py ${DEFERRED_GEN}
      $<TARGET_FILE:orvendix_core> ${DEFERRED_MONGOC}:mongoc_ ${DEFERRED_CURL}:curl_
    DEPENDS orvendix_core ${CMAKE_SOURCE_DIR}/cmake/deferred_libs.py
    COMMENT "Writing the stubs of the libraries loaded on first use"
    VERBATIM)
  set(DEFERRED_SOURCES ${DEFERRED_GEN}/deferred_stubs.S ${DEFERRED_GEN}/deferred_table.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/deferred/resolve.cpp)
endif()

# Links `target` with the stubs: the libraries then drop out of its list of needed libraries.
function(defer_libraries target)
  if(DEFERRED_SOURCES)
    target_sources(${target} PRIVATE ${DEFERRED_SOURCES})
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
endfunction()
