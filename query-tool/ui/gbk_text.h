#pragma once
// The model speaks GBK bytes, Qt speaks Unicode: every text crosses here.

#include <QString>
#include <string>

QString gbk(const std::string& text);
std::string toGbk(const QString& text);
