// The sizes of the bridge's fixed text buffers. Each buffer is one byte longer
// than the bound it is filled with, so that its last byte stays 0 whatever the
// fill leaves.
#pragma once

// A driver path, and the core's file path made from it: filled with a bound
// of kPathBound (at most kPathBound - 1 bytes and a terminator) into buffers
// of kPathBufferSize.
constexpr int kPathBound = 1024;
constexpr int kPathBufferSize = kPathBound + 1;

// A core name, and the core's file name "<name>.DLL": the same with kNameBound.
constexpr int kNameBound = 256;
constexpr int kNameBufferSize = kNameBound + 1;

// LogSetting: the value of ENABLE_TALVO_LOG, kept cut to kLogSettingSize - 1
// bytes and a terminator.
constexpr int kLogSettingSize = 1024;

// The account of a method that cannot take the call, logged after "Unable to
// load the method '<name>'": type and parameter names are cut to fit.
constexpr int kMisfitBufferSize = 512;
