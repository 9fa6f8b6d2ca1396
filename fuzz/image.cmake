# Image pipeline: the EXIF reader with the JPEG marker walk, and the BMP decoder.
fuzz_target(fuzz_exif fuzz_exif.cpp ${root}/src/photo_db/exif.cpp ${root}/src/photo_db/image_format.cpp)
fuzz_target(fuzz_bmp fuzz_bmp.cpp ${root}/src/photo_db/bmp.cpp)
