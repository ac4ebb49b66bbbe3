#pragma once

// Everything of the Tessel network library.
#include "Tessel/MediaStreamReceiver.h"
#include "Tessel/MediaStreamSender.h"
#include "Tessel/NTimer.h"
#include "Tessel/NetHandler.h"
#include "Tessel/QuicConfig.h"
#include "Tessel/Sock.h"
#include "Tessel/SockAcceptor.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"
#include "Tessel/SockStream.h"
#include "Tessel/SslAsyncAcceptor.h"
#include "Tessel/SslAsyncStream.h"
#include "Tessel/SslX509.h"
#include "Tessel/StrParser.h"
