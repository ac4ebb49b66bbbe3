# The RTSP protocol layer's sources, compiled straight into the test and fuzz
# executables (libflumen hides its internal classes).
set(FLUMEN_RTSP_PROTO_SOURCES
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspInfo.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspParser.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspHeaderReaders.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspHeaderEdit.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspReqParser.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspRequestBuilder.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspReplyReaders.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspRspParser.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspRequestReaders.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspReplyBuilder.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspUrlParser.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspState.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/ServerStateMachine.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/ClientStateMachine.cpp
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/HttpTunnelParser.cpp
  # shared text helpers (dealEscapeUrl)
  ${PROJECT_SOURCE_DIR}/Src/Rtsp/RtspTextUtil.cpp)
set(FLUMEN_RTSP_PROTO_LIBS fundus corsa tessel)
