// The full-screen window's question before a file goes to the Trash; its keys are the window's.
import { SmallQuestion } from '../dialogs/SmallQuestion';

export function TrashQuestion({
  filename,
  onCancel,
  onConfirm,
}: {
  filename: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <SmallQuestion
      heading="1 Datei in Papierkorb legen?"
      label="Datei in Papierkorb legen"
      backdropClass="full-trash-backdrop"
      actionText="Datei entfernen"
      actionClass="primary danger"
      onCancel={onCancel}
      onAction={onConfirm}
    >
      „{filename}“ wird von der Platte entfernt. Lokal ist sie über den Papierkorb wiederherstellbar; auf
      Netzwerkvolumes wird sie endgültig gelöscht.
    </SmallQuestion>
  );
}
