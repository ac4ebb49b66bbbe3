# What the test and fuzz executables of the RTSP protocol layer link and
# include: libflumen (a build with tests exports its internal classes) and
# the library's private headers.
set(FLUMEN_RTSP_PROTO_LIBS flumen fundus corsa tessel)
set(FLUMEN_RTSP_PROTO_INCLUDES ${PROJECT_SOURCE_DIR}/Src ${PROJECT_SOURCE_DIR}/include)
