# Lays out the two resource bundles beside the executable:
#   resources/Velbo/       -> velbo_Velbo.bundle/
#   resources/VelboStudio/ -> velbo_VelboStudio.bundle/
# stores the TypeScript compiler raw-deflated in the engine bundle, and compiles the
# script library ahead (sdk/precompiled.json) so a run transpiles only project files.

set(VELBO_BUNDLE_ROOT ${CMAKE_BINARY_DIR})
set(VELBO_TYPESCRIPT_JS ${CMAKE_SOURCE_DIR}/node_modules/typescript/lib/typescript.js)
if(NOT EXISTS ${VELBO_TYPESCRIPT_JS})
  message(FATAL_ERROR "node_modules/typescript is missing: run scripts/setup.sh")
endif()

add_executable(velbo-deflate ${CMAKE_SOURCE_DIR}/scripts/deflate.cpp)
target_link_libraries(velbo-deflate PRIVATE PkgConfig::ZLIB)

set(_bundle_outputs)
foreach(_pair "Velbo;velbo_Velbo.bundle" "VelboStudio;velbo_VelboStudio.bundle")
  list(GET _pair 0 _src)
  list(GET _pair 1 _dst)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/resources/${_src}
       ${CMAKE_SOURCE_DIR}/resources/${_src}/*)
  foreach(_f IN LISTS _files)
    set(_out ${VELBO_BUNDLE_ROOT}/${_dst}/${_f})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/resources/${_src}/${_f} ${_out}
      DEPENDS ${CMAKE_SOURCE_DIR}/resources/${_src}/${_f}
      VERBATIM)
    list(APPEND _bundle_outputs ${_out})
  endforeach()
endforeach()

set(_ts_out ${VELBO_BUNDLE_ROOT}/velbo_Velbo.bundle/TypeScript/typescript.deflate)
add_custom_command(OUTPUT ${_ts_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELBO_BUNDLE_ROOT}/velbo_Velbo.bundle/TypeScript
  COMMAND velbo-deflate ${VELBO_TYPESCRIPT_JS} ${_ts_out}
  DEPENDS velbo-deflate ${VELBO_TYPESCRIPT_JS}
  VERBATIM)
list(APPEND _bundle_outputs ${_ts_out})

# The compiler's version, part of the key of every compiled module kept on disk.
set(_ts_package ${CMAKE_SOURCE_DIR}/node_modules/typescript/package.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ts_package})
file(READ ${_ts_package} _ts_package_text)
string(JSON _ts_version GET "${_ts_package_text}" version)
file(CONFIGURE OUTPUT ${VELBO_BUNDLE_ROOT}/velbo_Velbo.bundle/TypeScript/version CONTENT "${_ts_version}\n")

# The library's pieces compiled with the same compiler and keys as the loader uses.
add_executable(velbo-precompile ${CMAKE_SOURCE_DIR}/scripts/precompile.cpp)
# Only the script runtime: a change to the renderers does not compile the library again.
target_link_libraries(velbo-precompile PRIVATE velbo-runtime)
target_compile_options(velbo-precompile PRIVATE ${VELBO_WARNINGS})
set(_sdk_outputs ${_bundle_outputs})
list(FILTER _sdk_outputs INCLUDE REGEX "/velbo_Velbo\\.bundle/sdk/[^/]+\\.ts$")
set(_precompiled_out ${VELBO_BUNDLE_ROOT}/velbo_Velbo.bundle/sdk/precompiled.json)
add_custom_command(OUTPUT ${_precompiled_out}
  COMMAND velbo-precompile ${_precompiled_out}
  DEPENDS velbo-precompile ${_sdk_outputs} ${_ts_out}
  VERBATIM)
list(APPEND _bundle_outputs ${_precompiled_out})

add_custom_target(velbo-resources ALL DEPENDS ${_bundle_outputs})
