/*
 * StripContainer holds one strip widget inside a viewport that fills it. It scrolls the strip
 * sideways by placing it at a negative x offset instead of using a scroll area. The strip is
 * always m_margin + m_length wide and inset one pixel at top and bottom. Container fixes the
 * height at 42 and, after each length change, asks its LayerPanel to lay out its items again.
 */
#include "kestrane/container.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOption>

#include "kestrane/layerpanel.h"

StripContainer::StripContainer(int length, int height, QWidget* parent) : QWidget(parent), m_length(length) {
    setFixedHeight(height);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_viewport = new QWidget(this);
    m_viewport->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_viewport);
}

void StripContainer::setPanel(QWidget* strip) {
    m_strip = strip;
    strip->setParent(m_viewport);
    // The strip starts at x 0 whatever m_offset holds; placeStrip and setScroll apply the offset
    // later.
    strip->setGeometry(0, 1, m_margin + m_length, height() - 2);
    strip->show();
}

void StripContainer::placeStrip() {
    if (m_strip)
        m_strip->setGeometry(-m_offset, 1, m_margin + m_length, height() - 2);
}

void StripContainer::setLength(int length, int offset) {
    m_length = length;
    m_offset = offset;
    // The strip is resized before relayoutStrip, so the panel lays out its items against the new
    // width.
    placeStrip();
    relayoutStrip();
}

void StripContainer::setScroll(int x) {
    if (!m_strip)
        return;
    m_offset = x;
    m_strip->move(-x, 1);
}

void StripContainer::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

Container::Container(int length, QWidget* parent) : StripContainer(length, 42, parent) {
    setObjectName(QStringLiteral("timeAxisWidget"));
}

// Null when no strip is set or it is not a LayerPanel; relayoutStrip then does nothing.
LayerPanel* Container::panel() const { return qobject_cast<LayerPanel*>(strip()); }

void Container::relayoutStrip() {
    if (LayerPanel* p = panel())
        p->updateItems();
}
