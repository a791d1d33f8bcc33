# Warnings are errors in every target of the kit (not in third-party code).
add_library(tarn_warnings INTERFACE)
target_compile_options(tarn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wformat=2 -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)

# tarn_module(target): applies the kit's warnings and hidden visibility.
function(tarn_module target)
  target_link_libraries(${target} PRIVATE tarn_warnings)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
