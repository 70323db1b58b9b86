#pragma once
// All stream classes and their short names:
//   streams::RawFile, streams::BufferedFile, streams::MemoryStream,
//   streams::StreamChain.

#include "streams/CErrorStream.h"
#include "streams/CFileStream.h"
#include "streams/CGenericRawFile.h"
#include "streams/CStreamChain.h"
#include "streams/CZeroStream.h"
#include "streams/FileHandleWrap.h"
#include "streams/FileSpec.h"
#include "streams/GenericBufferedStream.h"
#include "streams/GenericMemoryStream.h"
#include "streams/IAllocator.h"
#include "streams/IStream.h"
