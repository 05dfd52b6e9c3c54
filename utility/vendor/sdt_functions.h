#pragma once
// The desk identity-card reader library's exports, as this program calls
// them. Every call takes the port first (1-16 serial, 1001-1016 USB) and the
// "open inside" flag last: with it set the library opens and closes the port
// within the call itself. Each returns a status: kSdtSuccess, kSdtCardFound
// from the card search, anything else is a failure.
//
// Buffers come with a length: on entry the buffer's capacity in bytes, on
// return the bytes written.
//
// The reader (card_reader_sdt.cpp) only takes the pointer types of these
// declarations and resolves them with dlsym; the stand-in reader library
// (tools/stand_ins) defines them.

constexpr int kSdtSuccess = 144;    // 0x90
constexpr int kSdtCardFound = 159;  // 0x9F

#define SDT_EXPORT __attribute__((visibility("default")))

extern "C" {

SDT_EXPORT int SDT_OpenPort(int port, int openInside);
SDT_EXPORT int SDT_ClosePort(int port, int openInside);
// Resets the reader module.
SDT_EXPORT int SDT_ResetSAM(int port, int openInside);
// The reader module's id as text (NUL-terminated when room is left).
SDT_EXPORT int SDT_GetSAMIDToStr(int port, char* idText, unsigned int* length, int openInside);
SDT_EXPORT int SDT_GetCOMBaud(int port, unsigned int* baud, int openInside);
SDT_EXPORT int SDT_SetCOMBaud(int port, unsigned int currentBaud, unsigned int newBaud, int openInside);
// kSdtCardFound when a card lies on the reader.
SDT_EXPORT int SDT_StartFindIDCard(int port, int openInside);
// kSdtSuccess when the card found is ready to be read.
SDT_EXPORT int SDT_SelectIDCard(int port, int openInside);
// The 256-byte text area (UCS-2LE) and the 1024-byte raw photo.
SDT_EXPORT int SDT_ReadBaseMsg(int port, unsigned char* text, unsigned int* textLength, unsigned char* photo,
                               unsigned int* photoLength, int openInside);
// The address written onto the card after it was issued (UCS-2LE); length 0
// when there is none.
SDT_EXPORT int SDT_ReadNewAppMsg(int port, unsigned char* appended, unsigned int* length, int openInside);

}  // extern "C"
