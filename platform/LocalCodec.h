#pragma once

// Local 8-bit text is UTF-8 in every Kestra process: when the environment's locale gives ASCII
// or Latin-1 (C/POSIX locale on a bare machine), the codec for toLocal8Bit/fromLocal8Bit is
// forced to UTF-8, so Chinese paths and texts survive the round trip.
void SetLocalCodecUtf8();
