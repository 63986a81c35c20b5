/*
 * Shows the saved microphone, speaker and call delay, stores each new choice through
 * UserInfoManager, and leaves metering and the test tone to an AudioTester. The constructor
 * disables the device lists, asks the tester for the devices and starts a timer; poll() then
 * notices when they are known, has fillLists() enter them, and from there starts or stops the
 * meter around calls and moves the level bar. The meter and the tone do nothing until m_listed is
 * set. m_filling keeps a refill of the lists from being saved as the user's choice.
 */
#include "AudioSettingsViewController.h"

#include "ui_AudioSettingsViewController.h"

#include <AudioTester.h>
#include <SoundChannel.h>
#include <UserInfoManager.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Fills a list: the default device first, then every device found; a saved device that
// was not found stays on the list, marked, so that the choice is still visible.
void fill(QComboBox* combo, const std::vector<PortAudioDevice::DeviceInfo>& devices,
          const QString& saved) {
    // Clearing and adding entries changes the current index and so emits currentIndexChanged.
    // Callers set m_filling around this, or the saved device would be overwritten with the
    // default's empty name.
    combo->clear();
    combo->addItem(AudioSettingsViewController::tr("系统默认"), QString());
    // Each device by its description; its name (what is stored) in the tooltip.
    for (const auto& d : devices) {
        const QString name = QString::fromStdString(d.name);
        combo->addItem(QString::fromStdString(d.description), name);
        combo->setItemData(combo->count() - 1, name, Qt::ToolTipRole);
    }
    // With two devices found, the default is entry 0 and the devices are 1 and 2. A saved name
    // matching the second gives 2; one that matches neither gives -1, is appended as entry 3 and
    // selected there.
    int index = saved.isEmpty() ? 0 : combo->findData(saved);
    if (index < 0) {
        combo->addItem(AudioSettingsViewController::tr("%1（未找到）").arg(saved), saved);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

// A variable that is set but empty counts as not set.
bool inEnvironment(const char* variable) {
    const char* v = std::getenv(variable);
    return v && *v;
}

}  // namespace

AudioSettingsViewController::AudioSettingsViewController(QWidget* parent)
    : OverlayScreen(parent),
      ui(std::make_unique<Ui::AudioSettingsViewController>()),
      m_tester(std::make_unique<AudioTester>()) {
    ui->setupUi(this);
    setFocusProxy(ui->_comboInput);
    // The lists' arrow, drawn like the More page's row marks.
    for (QComboBox* combo : {ui->_comboInput, ui->_comboOutput, ui->_comboDelay}) {
        auto* arrow = new QLabel(QStringLiteral("▾"), combo);
        arrow->setObjectName(QStringLiteral("_labArrow"));
        arrow->setAlignment(Qt::AlignCenter);
        // Placed once, from the size setupUi() gave the list: 24 wide, ending 4 pixels before the
        // right edge.
        arrow->setGeometry(combo->width() - 28, 0, 24, combo->height());
        // Without this the label would swallow clicks meant for the list underneath.
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(ui->_btnBack, &QPushButton::clicked, this, &AudioSettingsViewController::goBack);
    connect(ui->_btnTestTone, &QPushButton::clicked, this,
            &AudioSettingsViewController::onTestTone);
    connect(ui->_comboInput, &QComboBox::currentIndexChanged, this,
            &AudioSettingsViewController::onInputChosen);
    connect(ui->_comboOutput, &QComboBox::currentIndexChanged, this,
            &AudioSettingsViewController::onOutputChosen);

    // The call delay needs no device: it can be chosen at once.
    UserInfoManager* prefs = UserInfoManager::sharedInstance();
    ui->_comboDelay->addItem(tr("标准"), QStringLiteral("standard"));
    ui->_comboDelay->addItem(tr("低延迟"), QStringLiteral("low-delay"));
    // An unknown stored mode gives -1 from findData(), which max() turns into entry 0, the
    // standard delay. The signal is connected only afterwards, so showing the mode does not write
    // the preference.
    ui->_comboDelay->setCurrentIndex(
        std::max(0, ui->_comboDelay->findData(prefs->getPlayoutMode())));
    connect(ui->_comboDelay, &QComboBox::currentIndexChanged, this,
            &AudioSettingsViewController::onDelayChosen);

    // Until the devices are read: the saved choice alone.
    m_filling = true;
    fill(ui->_comboInput, {}, prefs->getAudioInputDevice());
    fill(ui->_comboOutput, {}, prefs->getAudioOutputDevice());
    m_filling = false;
    ui->_comboInput->setEnabled(false);
    ui->_comboOutput->setEnabled(false);
    ui->_btnTestTone->setEnabled(false);
    ui->_labHint->setText(tr("正在查找音频设备…"));

    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &AudioSettingsViewController::poll);
    m_tester->refreshDevices();
    m_poll.start();
}

AudioSettingsViewController::~AudioSettingsViewController() = default;

bool AudioSettingsViewController::meterRunning() const {
    return m_metering;
}

// Runs on each timer tick. The lists are filled once, since m_listed is never reset, and before
// the meter is considered, because the meter needs the chosen input entry.
void AudioSettingsViewController::poll() {
    if (!m_listed && m_tester->listed()) fillLists();
    // A call that starts takes the microphone: the meter gives way, and comes back after.
    const bool inCall = SoundChannel::getSoundChannelStartFlag() == 1;
    if (m_metering && inCall) {
        m_tester->stopMeter();
        m_metering = false;
        ui->_progressLevel->setValue(0);
        showHint();
    } else if (!m_metering && !inCall && m_listed && isVisible()) {
        startMeter();
        showHint();
    }
    if (m_metering) {
        // A negative level leaves the bar where it is.
        const int peak = m_tester->takeLevel();
        if (peak >= 0) {
            // The bar falls back slowly, so that speech reads as a level, not a flicker.
            const int level = peak * 100 / 32767;
            // A peak of 16384 gives level 50. When sound stops, a bar at 80 falls to 64, 51, 40 on
            // the next readings, and integer division brings it all the way to 0.
            m_shownLevel = std::max(level, m_shownLevel * 4 / 5);
            ui->_progressLevel->setValue(m_shownLevel);
        }
    }
    const bool playing = m_tester->tonePlaying();
    ui->_btnTestTone->setText(playing ? tr("正在播放…") : tr("播放测试音"));
    // Written again on every tick while the tester reports the failure, so it replaces whatever
    // showHint() put there.
    if (!playing && m_tester->toneFailed() && m_listed)
        ui->_labHint->setText(tr("扬声器无法打开，请选择其他设备。"));
}

void AudioSettingsViewController::fillLists() {
    const AudioTester::DeviceLists lists = m_tester->devices();
    UserInfoManager* prefs = UserInfoManager::sharedInstance();
    m_filling = true;
    fill(ui->_comboInput, lists.inputs, prefs->getAudioInputDevice());
    fill(ui->_comboOutput, lists.outputs, prefs->getAudioOutputDevice());
    m_filling = false;
    // Must be set before startMeter() below, which returns at once while it is false.
    m_listed = true;
    ui->_comboInput->setEnabled(true);
    ui->_comboOutput->setEnabled(true);
    ui->_btnTestTone->setEnabled(true);
    showHint();
    if (isVisible()) startMeter();
    // Emitted last, so that a receiver finds the lists filled and enabled.
    emit devicesReady();
}

void AudioSettingsViewController::showHint() {
    QString hint = tr("选择的设备在下一次通话时使用。");
    if (inEnvironment("NETPHONE_AUDIO_INPUT") || inEnvironment("NETPHONE_AUDIO_OUTPUT"))
        hint +=
            tr("\n环境变量 NETPHONE_AUDIO_INPUT / NETPHONE_AUDIO_OUTPUT "
               "指定的设备优先。");
    if (SoundChannel::getSoundChannelStartFlag() == 1) hint += tr("\n通话中，麦克风测试暂停。");
    ui->_labHint->setText(hint);
}

void AudioSettingsViewController::onInputChosen(int index) {
    // The index is -1 when the list has no current entry, as after clear().
    if (m_filling || index < 0) return;
    UserInfoManager::sharedInstance()->setAudioInputDevice(
        ui->_comboInput->itemData(index).toString());
    // Called even when the meter is already running, to hand the tester the newly chosen
    // microphone.
    startMeter();
}

void AudioSettingsViewController::onOutputChosen(int index) {
    if (m_filling || index < 0) return;
    UserInfoManager::sharedInstance()->setAudioOutputDevice(
        ui->_comboOutput->itemData(index).toString());
}

// Needs no m_filling check: this list is filled only before its signal is connected.
void AudioSettingsViewController::onDelayChosen(int index) {
    if (index < 0) return;
    UserInfoManager::sharedInstance()->setPlayoutMode(ui->_comboDelay->itemData(index).toString());
}

void AudioSettingsViewController::startMeter() {
    // A call holds the microphone: the meter waits until the screen is shown again.
    if (!m_listed || SoundChannel::getSoundChannelStartFlag() == 1) return;
    m_tester->startMeter(ui->_comboInput->currentData().toString().toStdString());
    m_metering = true;
    // Starts the fall-back afresh, so that the last level of an earlier run does not linger on the
    // bar.
    m_shownLevel = 0;
    ui->_progressLevel->setValue(0);
}

void AudioSettingsViewController::onTestTone() {
    if (!m_listed) return;
    // Puts the normal hint back in place of a failure message from an earlier tone.
    showHint();
    m_tester->playTone(ui->_comboOutput->currentData().toString().toStdString());
    ui->_btnTestTone->setText(tr("正在播放…"));
}

void AudioSettingsViewController::showEvent(QShowEvent* event) {
    OverlayScreen::showEvent(event);
    // Starts the meter without waiting for the next tick; before the devices are listed this does
    // nothing and fillLists() starts it.
    if (!m_metering) startMeter();
}

// The timer keeps running while hidden; poll() checks isVisible(), so it does not restart the
// meter.
void AudioSettingsViewController::hideEvent(QHideEvent* event) {
    OverlayScreen::hideEvent(event);
    m_tester->stopMeter();
    m_metering = false;
    ui->_progressLevel->setValue(0);
}

void AudioSettingsViewController::leave() {
    // The timer stops first: a later tick that found the screen still visible would start the
    // meter again.
    m_poll.stop();
    m_tester->stopMeter();
    m_metering = false;
    OverlayScreen::leave();
}

QPushButton* AudioSettingsViewController::_btnBack() const {
    return ui->_btnBack;
}
QComboBox* AudioSettingsViewController::_comboInput() const {
    return ui->_comboInput;
}
QComboBox* AudioSettingsViewController::_comboOutput() const {
    return ui->_comboOutput;
}
QProgressBar* AudioSettingsViewController::_progressLevel() const {
    return ui->_progressLevel;
}
QPushButton* AudioSettingsViewController::_btnTestTone() const {
    return ui->_btnTestTone;
}
QComboBox* AudioSettingsViewController::_comboDelay() const {
    return ui->_comboDelay;
}
QLabel* AudioSettingsViewController::_labHint() const {
    return ui->_labHint;
}
