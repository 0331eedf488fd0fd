// A remote name on one line, its control characters drawn as visible stand-ins.
import { ServerText } from '../ServerText';

export function VisibleName({ name }: { name: string }) {
  return <ServerText text={name} />;
}
