if(TARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds: every library gets coverage instrumentation, or libFuzzer sees
# only its harness and mutates blind. The fuzzer executables add the driver.
if(TARN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
