/*
 * Forwards requests from the media panel to the sidebar held in m_media and to the table of its
 * media list. Folder and media rows are inserted at the top of the table, row 0. beginMediaRows
 * and endMediaRows bracket a batch of inserts by hiding and then re-showing the table.
 * updateMediaOrder then rebuilds the library order from the rows.
 */
#include "kestrane/mediapanelhooks.h"

#include "kestrane/common.h"
#include "kestrane/medialist.h"
#include "kestrane/mediasidebar.h"
#include "kestrane/mediatable.h"

void MediaPanelHooks::showMediaAttribute(int mediaId, bool switchTab) {
    m_media->showMediaAttribute(mediaId, switchTab);
}

void MediaPanelHooks::selectMediaRows(const QList<qint64>& mediaKeys) {
    if (mediaKeys.isEmpty()) return;
    MediaTable* table = m_media->mediaList()->getTable();
    // Adds matching rows to the existing selection without clearing it. Rows match by the
    // sourceKey of the record on the column 2 item, so folder rows, which have no item there, are
    // never selected.
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* it = table->item(r, 2);
        if (it && mediaKeys.contains(it->data(MediaTable::kRecordRole).value<MediaSource>().sourceKey))
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void MediaPanelHooks::showMediaTab() { m_media->showFirstPage(); }
void MediaPanelHooks::resetTabs() { m_media->showFirstPage(); }
void MediaPanelHooks::addSource(int typeIndex) { m_media->mediaList()->addSource(typeIndex); }

void MediaPanelHooks::insertFolderRow(const MediaSource& folder) {
    m_media->mediaList()->getTable()->insertFolderRow(folder, 0);
}

void MediaPanelHooks::insertMediaRow(const MediaSource& media, qint64 folderKey) {
    m_media->mediaList()->getTable()->insertMediaRow(media, 0, folderKey);
}

void MediaPanelHooks::beginMediaRows() {
    MediaTable* table = m_media->mediaList()->getTable();
    // Records whether this call did the hiding, so endMediaRows shows the table only if it was
    // visible before; a table already hidden stays hidden.
    m_tableHiddenForRows = !table->isHidden();
    if (m_tableHiddenForRows)
        table->hide();
}

void MediaPanelHooks::endMediaRows() {
    if (m_tableHiddenForRows)
        m_media->mediaList()->getTable()->show();
    m_tableHiddenForRows = false;
}

void MediaPanelHooks::updateMediaOrder() { m_media->mediaList()->getTable()->updateMediaOrder(); }

void MediaPanelHooks::clearMediaTable() { m_media->mediaList()->getTable()->setRowCount(0); }
