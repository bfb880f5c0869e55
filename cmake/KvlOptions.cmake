# Compiler settings shared by every target of the project.
add_library(kvl_options INTERFACE)
target_compile_options(kvl_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wimplicit-fallthrough
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The fuzz build uses clang, which knows -Wshadow only without "=local".
  target_compile_options(kvl_options INTERFACE -Wno-unknown-warning-option)
endif()
target_compile_definitions(kvl_options INTERFACE $<$<CONFIG:Debug>:KVL_DEBUG=1>)
if(KVL_WERROR)
  target_compile_options(kvl_options INTERFACE -Werror)
endif()
if(KVL_SANITIZE)
  set(_kvl_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(kvl_options INTERFACE ${_kvl_san})
  target_link_options(kvl_options INTERFACE ${_kvl_san})
endif()
if(KVL_FUZZ)
  # Libraries are instrumented for coverage; only the fuzz programs link the
  # libFuzzer driver (-fsanitize=fuzzer, fuzz/CMakeLists.txt).
  set(_kvl_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                -fno-omit-frame-pointer)
  target_compile_options(kvl_options INTERFACE ${_kvl_fuzz})
  target_link_options(kvl_options INTERFACE -fsanitize=address,undefined)
endif()

# Collects the C++ sources of a directory tree (excluding tests) for a target.
function(kvl_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# A library made of every source below `dir`. A directory without .cpp files
# yet becomes an interface library so the tree builds at every stage.
function(kvl_library name dir)
  file(GLOB_RECURSE _cpp CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB_RECURSE _h CONFIGURE_DEPENDS "${dir}/*.h")
  if(_cpp)
    add_library(${name} STATIC ${_cpp} ${_h})
    set(${name}_SCOPE PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    set(${name}_SCOPE INTERFACE PARENT_SCOPE)
  endif()
endfunction()
