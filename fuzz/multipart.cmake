# The streaming multipart reader of the upload server.
fuzz_target(fuzz_multipart fuzz_multipart.cpp ${root}/src/http_server/multipart.cpp)
