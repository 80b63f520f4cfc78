#include "station/scale/scale_reader.h"

#include <QSerialPort>
#include <QTimer>

#include <memory>
#include <optional>

namespace tarnvik::scale {

QString ScaleFailure::english_text() const {
    return QString::fromStdString(scale::english_text(error, port.toStdString(), detail.toStdString()));
}

namespace {

// Answers that may come out differently when asked again: a moving load, a busy scale, and
// bytes damaged on the line.
bool worth_asking_again(const Reading& r) {
    if (!r.error) return !r.stable;
    switch (*r.error) {
        case ScaleError::NotStable:
        case ScaleError::Busy:
        case ScaleError::BadChecksum:
        case ScaleError::FrameTooLong:
        case ScaleError::Malformed: return true;
        default: return false;
    }
}

QSerialPort::Parity serial_parity(Parity p) {
    switch (p) {
        case Parity::Even: return QSerialPort::EvenParity;
        case Parity::Odd: return QSerialPort::OddParity;
        case Parity::None: break;
    }
    return QSerialPort::NoParity;
}

}  // namespace

// One reading at a time, driven by the port's signals in the worker's thread.
class ScaleWorker : public QObject {
    Q_OBJECT

public:
    ScaleWorker() : port_(new QSerialPort(this)), deadline_(new QTimer(this)) {
        deadline_->setSingleShot(true);
        deadline_->setTimerType(Qt::PreciseTimer);
        connect(deadline_, &QTimer::timeout, this, &ScaleWorker::time_out);
        connect(port_, &QSerialPort::readyRead, this, &ScaleWorker::take_bytes);
        connect(port_, &QSerialPort::errorOccurred, this, &ScaleWorker::port_failed);
    }

    void start(const ScaleSettings& settings) {
        active_ = true;
        name_ = settings.port;
        last_.reset();
        // The same scale keeps its parser, so what it learned about the line saves time next time.
        if (protocol_ && protocol_name_ == settings.protocol && protocol_port_ == settings.port) {
            protocol_->reset();
        } else {
            protocol_ = make_protocol(settings.protocol.toStdString());
            protocol_name_ = settings.protocol;
            protocol_port_ = settings.port;
        }
        if (!protocol_) return fail(ScaleError::UnknownProtocol, settings.protocol);

        port_->setPortName(settings.port);
        port_->setBaudRate(settings.baud);
        port_->setDataBits(static_cast<QSerialPort::DataBits>(settings.data_bits));
        port_->setParity(serial_parity(settings.parity));
        port_->setStopBits(settings.stop_bits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
        port_->setFlowControl(QSerialPort::NoFlowControl);
        if (!port_->open(QIODevice::ReadWrite)) return fail(ScaleError::CannotOpen, port_->errorString());
        // Whatever waited in the port was meant for an earlier question.
        port_->clear(QSerialPort::Input);

        deadline_->start(settings.timeout_ms);
        ask();
    }

signals:
    void weighed(double kilograms);
    void failed(const tarnvik::scale::ScaleFailure& failure);

private:
    void ask() {
        const std::string request = protocol_->request();
        if (!request.empty()) port_->write(request.data(), static_cast<qint64>(request.size()));
    }

    void take_bytes() {
        if (!active_) return;
        const QByteArray bytes = port_->readAll();
        bool ask_again = false;
        for (const Reading& r : protocol_->feed(std::string_view(bytes.constData(), bytes.size()))) {
            if (r.is_stable_weight()) return succeed(r.kilograms);
            if (!worth_asking_again(r)) return fail(*r.error);
            last_ = r;
            ask_again = true;
        }
        if (ask_again) ask();
    }

    void time_out() {
        if (!active_) return;
        if (!last_) return fail(ScaleError::NoAnswer);
        fail(last_->error.value_or(ScaleError::NotStable));
    }

    void port_failed(QSerialPort::SerialPortError error) {
        // Errors while opening are reported by start(); those after are the far end going away.
        if (!active_ || !port_->isOpen()) return;
        if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
            error == QSerialPort::WriteError) {
            fail(ScaleError::Disconnected, port_->errorString());
        }
    }

    // The result goes out before the port is closed: closing removes a lock file, which the
    // caller need not wait for.
    void succeed(double kilograms) {
        stop();
        emit weighed(kilograms);
        close();
    }

    void fail(ScaleError error, const QString& detail = {}) {
        stop();
        emit failed(ScaleFailure{error, name_, detail});
        close();
    }

    void stop() {
        active_ = false;
        deadline_->stop();
    }

    void close() {
        if (port_->isOpen()) port_->close();
    }

    QSerialPort* port_;
    QTimer* deadline_;
    QString name_;
    bool active_ = false;  // a reading is under way
    std::unique_ptr<Protocol> protocol_;
    QString protocol_name_;
    QString protocol_port_;
    std::optional<Reading> last_;  // the latest answer worth asking again
};

ScaleReader::ScaleReader(QObject* parent) : QObject(parent), worker_(new ScaleWorker) {
    qRegisterMetaType<ScaleFailure>();
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &ScaleWorker::weighed, this, [this](double kilograms) {
        reading_ = false;
        emit weight_read(kilograms);
    });
    connect(worker_, &ScaleWorker::failed, this, [this](const ScaleFailure& failure) {
        reading_ = false;
        emit reading_failed(failure);
    });
    thread_.setObjectName(QStringLiteral("scale"));
    thread_.start();
}

ScaleReader::~ScaleReader() {
    thread_.quit();
    thread_.wait();
}

void ScaleReader::set_settings(const ScaleSettings& settings) { settings_ = settings; }

void ScaleReader::read_stable_weight() {
    if (reading_) return;
    reading_ = true;
    QMetaObject::invokeMethod(worker_, [worker = worker_, settings = settings_] { worker->start(settings); },
                              Qt::QueuedConnection);
}

}  // namespace tarnvik::scale

#include "scale_reader.moc"
