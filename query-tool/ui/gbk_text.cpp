/*
 * Converts between GBK byte strings and QString by way of UTF-8.
 */
#include "query-tool/ui/gbk_text.h"

#include "utility/text/charset.h"

QString gbk(const std::string& text) { return QString::fromStdString(gbkToUtf8(text)); }

std::string toGbk(const QString& text) { return utf8ToGbk(text.toStdString()); }
