if(TARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# In fuzz builds every kit library carries coverage instrumentation, so the
# fuzzers get feedback from the code they drive, not only from their own file.
if(TARN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
