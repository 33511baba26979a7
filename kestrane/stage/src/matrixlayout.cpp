/*
 * A frameless dialog lets the user drop devices into a rows-by-columns grid of cells, choose how
 * many 40ths of an output neighbouring cells overlap, and write the result into the device records
 * held by GConfig. The constructor reads the first listed device's size and saved matrix. Once the
 * event loop runs, it builds the grid with rebuildGrid and, for a saved group, puts the devices
 * back with restorePlacement. m_rects holds each cell's current rectangle and is shared with every
 * MatrixDeviceItem by pointer, while m_baseRects keeps the zero-overlap positions that the overlap
 * handlers shift from. Each grid or overlap change recomputes edge blends and sends only the
 * changed ones, and both accept and reject end by resetting every involved server.
 */
#include "kestrane/matrixlayout.h"

#include <QDateTime>
#include <QDebug>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "kestrane/gconfig.h"
#include "kestrane/matrixdeviceitem.h"
#include "kestrane/matrixlistwidget.h"
#include "kestrane/radiusbackgroundwidget.h"
#include "titlestrip.h"

#include "kestrane/logging.h"
#define MLOG KESTRANE_DEBUG_HERE

MatrixLayout::MatrixLayout(const QList<int>& deviceIds, QWidget* parent) : QDialog(parent), m_ids(deviceIds) {
    setupUi();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    connect(m_form.close, &QPushButton::clicked, this, &MatrixLayout::reject);
    connect(m_form.cancel, &QPushButton::clicked, this, &MatrixLayout::reject);
    connect(m_form.OK, &QPushButton::clicked, this, &MatrixLayout::accept);

    GConfig& g = GConfig::instance();
    bool restore = false;
    // An empty id list or an unknown first id leaves first null, so there is no restore and cells
    // fall back to 1920 by 1080.
    const DeviceRecord* first = m_ids.isEmpty() ? nullptr : g.device(m_ids.first());
    if (first) {
        m_stamp = first->groupStamp;
        // A saved matrix counts only with a positive stamp, a placed cell and positive dimensions.
        // Each dimension is clamped to the spin boxes' maximum of 50, so 64 saved columns come
        // back as 50.
        if (m_stamp > 0 && first->matrixCell != -1 && first->matrixRows() > 0 && first->matrixColumns() > 0) {
            m_rows = std::min(first->matrixRows(), 50);
            m_columns = std::min(first->matrixColumns(), 50);
            restore = true;
        }
    }

    m_scene = new QGraphicsScene(this);
    m_form.graphicsView->setScene(m_scene);
    m_form.graphicsView->setStyleSheet(QStringLiteral(".QGraphicsView {border:0px;background:#191919;}"));
    m_form.graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_form.graphicsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Every cell takes the first device's resolution; a device without one
    // still gets cells of a usable size.
    m_outputWidth = first && first->width > 0 ? first->width : 1920;
    m_outputHeight = first && first->height > 0 ? first->height : 1080;
    // One overlap step is a 40th of the output, matching the 0 to 40 slider range. At 1920 wide a
    // step is 48 units, so 40 steps shift a column by a whole output.
    m_cellWidth = m_outputWidth / 40.0;
    m_cellHeight = m_outputHeight / 40.0;

    // Blends already stored become the baseline, so applyBlend sends only what differs from them.
    // An id without a record counts as all zeros.
    for (int id : m_ids) {
        const DeviceRecord* r = g.device(id);
        m_lastApplied.insert(id, r ? MatrixBlend{r->blendTop, r->blendLeft, r->blendRight, r->blendBottom}
                                   : MatrixBlend{});
    }
    for (int id : m_ids) {
        const DeviceRecord* r = g.device(id);
        auto* item = new QListWidgetItem(r ? r->name : QString());
        // setListItemHidden finds entries through this role.
        item->setData(kDeviceIdRole, id);
        m_form.listWidget->addItem(item);
    }

    // After exec() has shown the dialog, so that the view has its final size.
    QTimer::singleShot(0, this, [this, restore] {
        rebuildGrid();
        if (m_stamp > 0 && restore) restorePlacement();
    });

    m_form.rowNum->setRange(1, 50);
    m_form.colNum->setRange(1, 50);
    // These values are set before the valueChanged connections below, so they do not trigger
    // regrid during construction.
    m_form.rowNum->setValue(m_rows);
    m_form.colNum->setValue(m_columns);
    showDemo();
    for (QSlider* s : {m_form.hSlider, m_form.vSlider}) s->setRange(0, 40);
    for (QLineEdit* e : {m_form.hNum, m_form.vNum}) {
        // The text is set before the textChanged connections, so nothing is sent here. A restore
        // later sets the saved values through the connected handlers.
        e->setText(QStringLiteral("0"));
        e->setValidator(new QIntValidator(0, 40, e));
        e->setAlignment(Qt::AlignCenter);
    }
    connect(m_form.rowNum, qOverload<int>(&QSpinBox::valueChanged), this, &MatrixLayout::rowNumChanged);
    connect(m_form.colNum, qOverload<int>(&QSpinBox::valueChanged), this, &MatrixLayout::colNumChanged);
    connect(m_form.hNum, &QLineEdit::textChanged, this, &MatrixLayout::hDorodeNumChanged);
    connect(m_form.vNum, &QLineEdit::textChanged, this, &MatrixLayout::vDorodeNumChanged);
    // Slider and text feed each other, and the loop stops because QSlider does not emit
    // valueChanged when it is set to its current value.
    connect(m_form.hSlider, &QSlider::valueChanged, this, [this](int v) { m_form.hNum->setText(QString::number(v)); });
    connect(m_form.vSlider, &QSlider::valueChanged, this, [this](int v) { m_form.vNum->setText(QString::number(v)); });
    m_form.group->hide();
}

MatrixLayout::~MatrixLayout() {
    // The cells point into this dialog: they go before its members do.
    if (m_scene) m_scene->clear();
}

void MatrixLayout::setupUi() {
    setObjectName(QStringLiteral("MatrixLayout"));
    resize(990, 690);
    // The X window carries the name its title strip shows.
    setWindowTitle(QStringLiteral("矩阵布局"));
    setStyleSheet(QStringLiteral(
        "QDialog{background:#2b2b2b;} QLabel{color:#aeaeae;} QGroupBox{color:#aeaeae;}"
        "QPushButton{background:#666666;color:#f2f2f2;border:0px;} QPushButton:hover{background:#888888;}"
        "QLineEdit,QSpinBox{background:#191919;color:#f2f2f2;border:1px solid #141414;}"
        "QListWidget{background:#191919;color:#f2f2f2;border:0px;}"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const calibration::TitleStrip strip = calibration::addTitleStrip(this, outer, QStringLiteral("矩阵布局"));
    m_form.topPanel = strip.panel;
    m_form.label_2 = strip.title;
    m_form.close = strip.close;

    auto* body = new QHBoxLayout;
    body->setContentsMargins(10, 10, 10, 10);
    auto* left = new QVBoxLayout;
    m_form.label_11 = new QLabel(QStringLiteral("将设备列表中的设备拖动到对应的位置："), this);
    m_form.label_11->setObjectName(QStringLiteral("label_11"));
    m_form.graphicsView = new QGraphicsView(this);
    m_form.graphicsView->setObjectName(QStringLiteral("graphicsView"));
    left->addWidget(m_form.label_11);
    left->addWidget(m_form.graphicsView, 1);
    body->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    m_form.label = new QLabel(QStringLiteral("设备列表："), this);
    m_form.label->setObjectName(QStringLiteral("label"));
    m_form.listWidget = new MatrixListWidget(this);
    m_form.listWidget->setObjectName(QStringLiteral("listWidget"));
    m_form.listWidget->setFocusPolicy(Qt::NoFocus);
    m_form.listWidget->setDialog(this);
    m_form.listWidget->setFixedWidth(240);
    right->addWidget(m_form.label);
    right->addWidget(m_form.listWidget, 1);

    m_form.contentGroup = new QGroupBox(QStringLiteral("排列方向"), this);
    m_form.contentGroup->setObjectName(QStringLiteral("contentGroup"));
    auto* order = new QVBoxLayout(m_form.contentGroup);
    m_form.demoPic = new QLabel(m_form.contentGroup);
    m_form.demoPic->setObjectName(QStringLiteral("demoPic"));
    order->addWidget(m_form.demoPic);
    // Each helper lambda assigns the m_form pointer it receives by reference, so those fields are
    // valid once the call returns.
    auto spinRow = [&](const QString& before, QSpinBox*& box, const char* name) {
        auto* row = new QHBoxLayout;
        box = new QSpinBox(m_form.contentGroup);
        box->setObjectName(QString::fromLatin1(name));
        row->addWidget(new QLabel(before, m_form.contentGroup));
        row->addWidget(box);
        row->addWidget(new QLabel(QStringLiteral("个"), m_form.contentGroup));
        order->addLayout(row);
    };
    spinRow(QStringLiteral("横向每行："), m_form.colNum, "colNum");
    spinRow(QStringLiteral("纵向每列："), m_form.rowNum, "rowNum");
    right->addWidget(m_form.contentGroup);

    m_form.contentGroup_2 = new QGroupBox(QStringLiteral("重叠宽度（格）"), this);
    m_form.contentGroup_2->setObjectName(QStringLiteral("contentGroup_2"));
    auto* overlap = new QVBoxLayout(m_form.contentGroup_2);
    auto overlapRow = [&](const QString& before, QSlider*& slider, QLineEdit*& edit, const char* sName,
                          const char* eName) {
        auto* row = new QHBoxLayout;
        slider = new QSlider(Qt::Horizontal, m_form.contentGroup_2);
        slider->setObjectName(QString::fromLatin1(sName));
        edit = new QLineEdit(m_form.contentGroup_2);
        edit->setObjectName(QString::fromLatin1(eName));
        edit->setFixedSize(28, 25);
        row->addWidget(new QLabel(before, m_form.contentGroup_2));
        row->addWidget(slider, 1);
        row->addWidget(edit);
        row->addWidget(new QLabel(QStringLiteral("格"), m_form.contentGroup_2));
        overlap->addLayout(row);
    };
    overlapRow(QStringLiteral("横向："), m_form.hSlider, m_form.hNum, "hSlider", "hNum");
    overlapRow(QStringLiteral("纵向："), m_form.vSlider, m_form.vNum, "vSlider", "vNum");
    right->addWidget(m_form.contentGroup_2);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(60, 25);
        buttons->addWidget(b);
        return b;
    };
    buttons->addStretch();
    m_form.group = button(QStringLiteral("组合"), "group");
    m_form.OK = button(QStringLiteral("确定"), "OK");
    m_form.cancel = button(QStringLiteral("取消"), "cancel");
    right->addLayout(buttons);
    body->addLayout(right);
    outer->addLayout(body, 1);
}

// Compares addresses only, so any scene item can be tested before it is cast. accept relies on
// this to skip items that are not cells.
bool MatrixLayout::isCell(const void* item) const {
    for (const MatrixDeviceItem* c : m_cells)
        if (static_cast<const void*>(c) == item) return true;
    return false;
}

// For each cell in row-major order, an inner edge gets the overlap (v for top and bottom, h for
// left and right) only when the neighbour across it is occupied. Outer edges get 0, and a single
// row or column keeps that axis at 0. Example: 2x2, h=5, v=3, cell 3 empty: cell 0 gets right 5
// and bottom 3, while cell 1 gets left 5 and bottom 0.
QList<MatrixBlend> MatrixLayout::computeBlend(int rows, int columns, int h, int v, const QList<bool>& occupied) {
    QList<MatrixBlend> out;
    // An index past occupied counts as empty.
    auto filled = [&](int index) { return index >= 0 && index < occupied.size() && occupied[index]; };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            MatrixBlend b;
            if (rows > 1) {
                b.top = r == 0 ? 0 : v;
                b.bottom = r == rows - 1 ? 0 : v;
                if (r > 0 && !filled((r - 1) * columns + c)) b.top = 0;
                if (r < rows - 1 && !filled((r + 1) * columns + c)) b.bottom = 0;
            }
            if (columns > 1) {
                b.left = c == 0 ? 0 : h;
                b.right = c == columns - 1 ? 0 : h;
                if (c > 0 && !filled(r * columns + c - 1)) b.left = 0;
                if (c < columns - 1 && !filled(r * columns + c + 1)) b.right = 0;
            }
            out.append(b);
        }
    }
    return out;
}

void MatrixLayout::computeBlend() {
    QList<bool> occupied;
    for (int i = 0; i < m_rows * m_columns; ++i) occupied.append(i < m_cells.size() && m_cells[i]->deviceId() > 0);
    // The overlap comes from the edit text, and text that does not parse reads as 0.
    m_blend = computeBlend(m_rows, m_columns, m_form.hNum->text().toInt(), m_form.vNum->text().toInt(), occupied);
}

void MatrixLayout::applyBlend() {
    computeBlend();
    QMap<int, MatrixBlend> next;
    // Every id starts at zero blends, so a device taken off the grid is sent zeros if it had
    // blends before.
    for (int id : m_ids) next.insert(id, MatrixBlend{});
    for (const MatrixDeviceItem* cell : m_cells)
        if (cell->deviceId() > 0 && next.contains(cell->deviceId()) && cell->cellIndex() < m_blend.size())
            next[cell->deviceId()] = m_blend[cell->cellIndex()];
    // Through each server's link, as every command goes: a server that does
    // not answer holds its own link, never this dialog.
    GConfig& g = GConfig::instance();
    for (int id : m_ids) {
        const MatrixBlend& b = next[id];
        if (b != m_lastApplied.value(id)) g.sendBlendData(id, b.left, b.top, b.right, b.bottom);
    }
    m_lastApplied = next;
}

void MatrixLayout::setListItemHidden(int deviceId, bool hidden) {
    for (int i = 0; i < m_form.listWidget->count(); ++i) {
        QListWidgetItem* item = m_form.listWidget->item(i);
        if (item->data(kDeviceIdRole).toInt() == deviceId) item->setHidden(hidden);
    }
}

void MatrixLayout::rebuildGrid() {
    // clear deletes the old cells, so m_cells is emptied before anything reads it again.
    m_scene->clear();
    m_cells.clear();
    m_rects.clear();
    // The scene is 1.125 times the matrix, and the 0.0625 margins split the spare space evenly.
    // For 2 columns of 1920 that gives 240 + 3840 + 240 = 4320.
    m_sceneWidth = m_columns * m_outputWidth * 1.125;
    m_sceneHeight = m_rows * m_outputHeight * 1.125;
    MLOG << "scene" << m_sceneWidth << m_sceneHeight;
    // In double: a matrix larger than the view would scale to 0 in whole numbers.
    const QSize view = m_form.graphicsView->size();
    // When either size is zero, the previous m_scale stays. Example: a view 800 wide over a scene
    // 4320 wide gives 0.9 × 0.185 ≈ 0.167.
    if (m_sceneWidth > 0 && m_sceneHeight > 0 && view.width() > 0 && view.height() > 0)
        m_scale = 0.9 * std::min(view.width() / m_sceneWidth, view.height() / m_sceneHeight);
    m_form.graphicsView->setSceneRect(0, 0, m_sceneWidth * m_scale, m_sceneHeight * m_scale);
    m_marginX = m_columns * m_outputWidth * 0.0625;
    m_marginY = m_rows * m_outputHeight * 0.0625;
    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_columns; ++c) {
            m_rects.append(QRectF(c * m_outputWidth + m_marginX, r * m_outputHeight + m_marginY, m_outputWidth,
                                  m_outputHeight));
            // The cell holds a pointer to m_rects itself, so later moves of those rectangles reach
            // it without a rebuild.
            auto* cell = new MatrixDeviceItem(r * m_columns + c, &m_rects, m_scale, this);
            m_cells.append(cell);
            m_scene->addItem(cell);
        }
    }
    // Overlap handlers always shift from this snapshot, so going from 10 to 5 never compounds.
    m_baseRects = m_rects;
    for (int i = 0; i < m_form.listWidget->count(); ++i) m_form.listWidget->item(i)->setHidden(false);
    // With every cell empty, this sends zeros to any device that still had blends.
    applyBlend();
}

void MatrixLayout::rowNumChanged(int v) {
    m_rows = v;
    regrid();
}

void MatrixLayout::colNumChanged(int v) {
    m_columns = v;
    regrid();
}

void MatrixLayout::showDemo() {
    // The picture names the grid being laid out, rows first.
    QPixmap demo(120, 80);
    demo.fill(Qt::transparent);
    QPainter painter(&demo);
    QFont font = painter.font();
    font.setPixelSize(26);
    painter.setFont(font);
    painter.setPen(QColor(0xae, 0xae, 0xae));
    painter.drawText(demo.rect(), Qt::AlignCenter, demoText());
    painter.end();
    m_form.demoPic->setPixmap(demo);
}

// For example, 2 rows and 3 columns read "2 x 3".
QString MatrixLayout::demoText() const { return QStringLiteral("%1 x %2").arg(m_rows).arg(m_columns); }

void MatrixLayout::regrid() {
    showDemo();
    rebuildGrid();
    // A new grid starts without overlaps.
    QTimer::singleShot(0, this, [this] {
        m_form.hNum->setText(QStringLiteral("0"));
        m_form.vNum->setText(QStringLiteral("0"));
    });
}

void MatrixLayout::hDorodeNumChanged(QString str) {
    const int n = str.toInt();
    m_form.hSlider->setValue(n);
    // Column c moves left by c*n steps, so each inner seam overlaps by n steps. At width 1920 with
    // n=4, column 2 moves 2*4*48 = 384 units.
    for (int i = 0; i < m_rects.size() && i < m_baseRects.size(); ++i) {
        const int c = i % m_columns;
        m_rects[i].moveLeft(m_baseRects[i].x() - c * n * m_cellWidth);
        m_rects[i].setWidth(m_baseRects[i].width());
    }
    // advance() runs every item's advance hook, which is how cells can react to the moved rects
    // before the blends are sent.
    m_scene->advance();
    applyBlend();
}

void MatrixLayout::vDorodeNumChanged(QString str) {
    const int n = str.toInt();
    m_form.vSlider->setValue(n);
    for (int i = 0; i < m_rects.size() && i < m_baseRects.size(); ++i) {
        // i / m_columns is the row of a row-major index.
        const int r = i / m_columns;
        m_rects[i].moveTop(m_baseRects[i].y() - r * n * m_cellHeight);
        m_rects[i].setHeight(m_baseRects[i].height());
    }
    m_scene->advance();
    applyBlend();
}

void MatrixLayout::restorePlacement() {
    GConfig& g = GConfig::instance();
    QMap<int, int> byCell;
    // Only the first device with a record supplies the overlap. Setting the text runs the
    // handlers, which shift the rects and send blends.
    bool first = true;
    for (int id : m_ids) {
        const DeviceRecord* r = g.device(id);
        if (!r) continue;
        if (first) {
            m_form.hNum->setText(QString::number(r->matrixHOverlap()));
            m_form.vNum->setText(QString::number(r->matrixVOverlap()));
            first = false;
        }
        // When two records share a cell, the later id wins. A cell of -1 never matches a cell
        // index.
        byCell.insert(r->matrixCell, id);
    }
    for (MatrixDeviceItem* cell : m_cells)
        if (byCell.contains(cell->cellIndex())) cell->setDevice(byCell.value(cell->cellIndex()));
    for (int i = 0; i < m_form.listWidget->count(); ++i) m_form.listWidget->item(i)->setHidden(true);
}

// Each server address appears once, in first-seen order, and ids without records are skipped.
QStringList MatrixLayout::serverIpsOfDevices() const {
    GConfig& g = GConfig::instance();
    QStringList ips;
    for (int id : m_ids)
        if (const DeviceRecord* r = g.device(id); r && !ips.contains(r->serverIp, Qt::CaseSensitive))
            ips.append(r->serverIp);
    return ips;
}

void MatrixLayout::resetServers(const QStringList& ips) {
    // Each result is only logged, so one failed send does not stop the other servers.
    for (const QString& ip : ips) MLOG << "world" << ip << (GConfig::instance().sendWorld(ip) ? "sent" : "kept");
}

void MatrixLayout::accept() {
    GConfig& g = GConfig::instance();
    // The placed device nearest the stage origin (first met wins a tie) anchors the matrix.
    bool found = false;
    double best = 0.0;
    for (QGraphicsItem* item : m_scene->items()) {
        if (!isCell(item)) continue;
        const auto* cell = static_cast<MatrixDeviceItem*>(item);
        const DeviceRecord* r = cell->deviceId() > 0 ? g.device(cell->deviceId()) : nullptr;
        if (!r) continue;
        // Distance is |x| + |y|, so (-100, 50) scores 150 and beats (120, 40) at 160. If no placed
        // cell has a record, the previous origin stays.
        const double length = std::abs(r->stageX) + std::abs(r->stageY);
        if (!found || length < best) {
            found = true;
            best = length;
            m_originX = r->stageX;
            m_originY = r->stageY;
        }
    }
    computeBlend();
    // A group read from the first device keeps its stamp, while a new group takes the current time
    // in milliseconds.
    const qint64 stamp = m_stamp != 0 ? m_stamp : QDateTime::currentMSecsSinceEpoch();
    const int h = m_form.hNum->text().toInt();
    const int v = m_form.vNum->text().toInt();
    QList<int> placed;
    for (const MatrixDeviceItem* cell : m_cells) {
        DeviceRecord* r = cell->deviceId() > 0 ? g.device(cell->deviceId()) : nullptr;
        if (!r) continue;
        const MatrixBlend& b = m_blend.value(cell->cellIndex());
        r->blendLeft = b.left;
        r->blendTop = b.top;
        r->blendRight = b.right;
        r->blendBottom = b.bottom;
        const QRectF rect = m_rects.value(cell->cellIndex());
        // The stage position adds the rect's offset from the margin, so overlap shifts carry
        // through. With n=4 at 1920 wide, column 1 lands at originX + 1728.
        r->stageX = m_originX + (rect.x() - m_marginX);
        r->stageY = m_originY + (rect.y() - m_marginY);
        r->groupStamp = stamp;
        r->setMatrix(m_rows, m_columns, h, v);
        r->matrixCell = cell->cellIndex();
        g.updateWorldConfigs(cell->deviceId());
        placed.append(cell->deviceId());
        MLOG << "placed" << cell->deviceId();
    }
    // One device makes no matrix.
    if (placed.size() == 1) placed.clear();
    // Unplaced devices, and a lone placed one, lose their stamp, matrix and cell, even though that
    // lone record was just written above.
    for (int id : m_ids) {
        if (placed.contains(id)) continue;
        DeviceRecord* r = g.device(id);
        if (!r) continue;
        r->groupStamp = 0;
        r->setMatrix(0, 0, 0, 0);
        r->matrixCell = -1;
        g.updateWorldConfigs(id);
    }
    // Servers are reset only after every record is updated. The stage is then refreshed and the
    // configuration marked unsaved.
    resetServers(serverIpsOfDevices());
    g.refreshStage();
    g.setSaved(false);
    QDialog::accept();
}

void MatrixLayout::reject() {
    // The records are unchanged: the servers take back every blend sent live.
    resetServers(serverIpsOfDevices());
    QDialog::reject();
}
