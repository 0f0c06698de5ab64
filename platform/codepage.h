#pragma once
// The one code page of every text that crosses the device or the settings
// file: crate and module serials, the module's name and firmware version, and
// everything in the settings file are Windows-1251 bytes. They are decoded and
// encoded here and nowhere else, through a table of our own, so the program
// works the same on any Qt build, with or without a system converter.
//
// Every byte decodes to one UTF-16 unit and encodes back to itself. The one
// byte the code page leaves unassigned, 0x98, is taken as U+0098 (the C1
// control of the same number), so that no serial or settings line loses it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>

namespace platform {

QString FromCodePage(QByteArrayView bytes);
// A fixed-size field of a device record: the text ends at the first NUL or at
// the field's end.
QString FieldFromCodePage(const char *field, std::size_t size);
// The bytes of such a field, up to the first NUL or the field's end, as they
// are: what a comparison of two device texts must look at.
QByteArray FieldBytes(const char *field, std::size_t size);
// A character the code page lacks becomes '?', one per character (a
// surrogate pair is one character).
QByteArray ToCodePage(QStringView text);

} // namespace platform
