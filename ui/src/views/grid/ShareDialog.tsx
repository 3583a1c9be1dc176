// "WhatsApp vorbereiten": says what happens before the file goes to the clipboard and WhatsApp opens.
import { shortcutLabel } from '../../platform/texts';
import { SmallQuestion } from '../dialogs/SmallQuestion';

export function ShareDialog({
  filename,
  onCancel,
  onOpen,
}: {
  filename: string;
  onCancel: () => void;
  onOpen: () => void;
}) {
  return (
    <SmallQuestion
      heading="WhatsApp vorbereiten"
      backdropClass="confirm-dialog-backdrop"
      actionText="WhatsApp öffnen"
      onCancel={onCancel}
      onAction={onOpen}
    >
      „{filename}“ wird in die Zwischenablage kopiert. Danach in WhatsApp den Empfänger auswählen und das Bild
      mit {shortcutLabel('⌘V')} einsetzen.
    </SmallQuestion>
  );
}
