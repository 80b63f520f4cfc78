#pragma once

#include "station/scale/protocol.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

namespace tarnvik::scale {

struct ScaleSettings {
    QString port;  // a device name such as /dev/ttyUSB0; pseudo-terminals too
    QString protocol = QStringLiteral("mt-sics");
    int baud = 9600;
    int data_bits = 8;
    Parity parity = Parity::None;
    int stop_bits = 1;
    int timeout_ms = 2000;
};

struct ScaleFailure {
    ScaleError error = ScaleError::NoAnswer;
    QString port;
    QString detail;  // the system's reason for CannotOpen, the protocol's name for UnknownProtocol

    QString english_text() const;
};

class ScaleWorker;

// Reads weights from a serial scale. The port is served on a thread of the reader's own, so the
// thread that owns the reader never waits; results arrive as signals in that thread.
class ScaleReader : public QObject {
    Q_OBJECT

public:
    explicit ScaleReader(QObject* parent = nullptr);
    ~ScaleReader() override;

    // Used from the next reading on.
    void set_settings(const ScaleSettings& settings);
    const ScaleSettings& settings() const { return settings_; }

    bool reading() const { return reading_; }

public slots:
    // Asks for a weight at rest: an answer in motion, or a busy scale, is asked again until the
    // timeout. Exactly one of weight_read and reading_failed follows, never before this returns; a
    // call while a reading is under way shares that reading's result.
    void read_stable_weight();

signals:
    void weight_read(double kilograms);
    void reading_failed(const tarnvik::scale::ScaleFailure& failure);

private:
    ScaleSettings settings_;
    bool reading_ = false;
    QThread thread_;
    ScaleWorker* worker_ = nullptr;  // lives in thread_
};

}  // namespace tarnvik::scale

Q_DECLARE_METATYPE(tarnvik::scale::ScaleFailure)
