#pragma once
// The record uploader under its former name, for callers not yet moved to
// RecordUploader. Remove once none is left.

#include "service/uploads/record_uploader.h"

using App2Uploader = RecordUploader;
