/*
 * Wraps one QSettings object behind typed getters and setters for text, integers and Booleans,
 * keyed by UTF-8 text. Every call takes the shared mutex before it touches settings_. A getter
 * accepts a value stored in its own variant type or in text form that it can parse, and anything
 * else reads as absent. The destructor syncs the settings before the QSettings is freed.
 */
#include "pipeline/QtSettings.h"

#include <QVariant>

namespace vl {

namespace {

// Converts using the view's explicit size, so the key need not be null-terminated.
QString keyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// Both QString and QByteArray count as text, so string() returns either one, and integer() and
// boolean() try to parse either one.
bool isText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

bool isInteger(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

} // namespace

QtSettings::QtSettings(const QString& organisation, const QString& application)
    : settings_(std::make_unique<QSettings>(organisation, application))
{
}

QtSettings::QtSettings(const QString& iniFilePath)
    : settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

QtSettings::~QtSettings()
{
    // Flushes pending writes before settings_ is destroyed; the result is dropped, so a failed
    // final write goes unreported.
    sync();
}

std::optional<std::string> QtSettings::string(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    // A missing key gives an invalid QVariant, which is not text, so it reads as nullopt.
    const QVariant value = settings_->value(keyText(key));
    if (!isText(value))
        return std::nullopt;
    return value.toString().toStdString();
}

std::optional<long long> QtSettings::integer(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(keyText(key));
    if (isInteger(value))
        return value.toLongLong();
    // Text is parsed as a whole: "42" gives 42, while "4x" leaves ok false and gives nullopt. A
    // Bool or double variant matches neither branch.
    if (isText(value)) {
        bool ok = false;
        const long long number = value.toString().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

std::optional<bool> QtSettings::boolean(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(keyText(key));
    // Only exact lowercase text is accepted, so "1", "True" or an integer variant read as nullopt.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isText(value)) {
        // QSettings writes Booleans as these two words.
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

void QtSettings::setString(std::string_view key, std::string_view value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(keyText(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void QtSettings::setInteger(std::string_view key, long long value)
{
    std::lock_guard lock(mutex_);
    // Stored as qlonglong so that a read in the same process finds LongLong, which isInteger
    // accepts.
    settings_->setValue(keyText(key), QVariant::fromValue<qlonglong>(value));
}

void QtSettings::setBoolean(std::string_view key, bool value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(keyText(key), value);
}

void QtSettings::remove(std::string_view key)
{
    std::lock_guard lock(mutex_);
    settings_->remove(keyText(key));
}

bool QtSettings::sync()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
    // status() stays in error after an earlier failed write, so this can return false even when
    // this flush succeeded.
    return settings_->status() == QSettings::NoError;
}

} // namespace vl
