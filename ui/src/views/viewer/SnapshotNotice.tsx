// The notice of a saved (or failed) video snapshot, with its close button.
export interface NoticeMessage {
  text: string;
  error: boolean;
}

export function SnapshotNotice({ message, onClose }: { message: NoticeMessage | null; onClose: () => void }) {
  if (!message) return null;
  return (
    <div
      className={`video-snapshot-notice${message.error ? ' is-error' : ''}`}
      role={message.error ? 'alert' : 'status'}
    >
      <span>{message.text}</span>
      <button type="button" aria-label="Standbildmeldung schließen" onClick={onClose}>
        ×
      </button>
    </div>
  );
}
