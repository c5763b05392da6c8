# tampxz_component(NAME [DEPS...]): a static library made of every .cpp file in
# the current directory. A component without sources yet is an interface
# library, so the tree configures while it is being built up.
function(tampxz_component name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tampxz>)
    target_compile_features(${name} PUBLIC cxx_std_20)
    # Named after the project (libtampxz_lzma.a, ...), so that an installed
    # library never shadows the system's liblzma; position-independent, so
    # that it links into shared objects. Without semantic interposition the
    # compiler still inlines and specialises across the library's functions
    # as it does in the executable.
    set_target_properties(${name} PROPERTIES OUTPUT_NAME tampxz_${name} POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${name} PRIVATE -fno-semantic-interposition)
    if(ARGN)
      target_link_libraries(${name} PUBLIC ${ARGN})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_compile_features(${name} INTERFACE cxx_std_20)
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
  endif()
endfunction()

# tampxz_tests(NAME [DEPS...]): one test program of every *_test.cpp file in the
# current directory, registered with CTest test by test.
function(tampxz_tests name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    TAMPXZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAMPXZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAMPXZ_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared")
endfunction()
