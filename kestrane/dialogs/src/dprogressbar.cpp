/*
 * Provides a small fixed-size dialog with a text line and a 0–100 progress bar for the caller to
 * update through setInfo and setProgress. Closing it only hides it.
 */
#include "kestrane/dprogressbar.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

DProgressBar::DProgressBar(QWidget* parent) : QDialog(parent) {
    setupUi();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
}

void DProgressBar::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("DProgressBar"));
    setFixedSize(269, 69);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("info"));
    layout->addWidget(m_info);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    layout->addWidget(m_progress);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    retranslateUi();
}

void DProgressBar::retranslateUi() {
    setWindowTitle(QStringLiteral("媒体导入"));
    // Nothing to say until the first file is named.
    m_info->clear();
}

void DProgressBar::setInfo(const QString& text) { m_info->setText(text); }
void DProgressBar::setProgress(int value) { m_progress->setValue(value); }

// The close is refused and the dialog only hides, so the object and its state survive for the
// caller to show again.
void DProgressBar::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}
