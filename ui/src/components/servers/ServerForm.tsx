// The server form the add-server wizard and the edit dialog share: the details fields and the choice of
// authentication method. Each caller keeps its own words (labels, placeholders, hints).
import { useState } from 'react';
import { Key, ShieldCheck } from 'lucide-react';
import type { AuthType, ServerConfig } from '../../lib/types';
import { Field, MethodCard, OsChoice } from './parts';

export type OsType = 'linux' | 'windows';

export interface ServerDetails {
  name: string;
  host: string;
  port: number;
  username: string;
  group: string;
  osType: OsType;
}

// Why a port cannot be used, or null when it can.
export function portProblem(port: number): string | null {
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? null : 'The SSH port must be a whole number from 1 to 65535.';
}

// The details are complete enough to go on: the required texts are there and the port is a real one.
export function detailsReady(details: ServerDetails): boolean {
  return details.name !== '' && details.host !== '' && details.username !== '' && portProblem(details.port) === null;
}

export function useServerDetails(initial: ServerDetails) {
  const [details, setDetails] = useState(initial);
  const set = <K extends keyof ServerDetails>(key: K, value: ServerDetails[K]) =>
    setDetails((d) => ({ ...d, [key]: value }));
  return { details, setDetails, set };
}

export type ServerDetailsState = ReturnType<typeof useServerDetails>;

export function detailsOf(server: ServerConfig): ServerDetails {
  return {
    name: server.name,
    host: server.host,
    port: server.port,
    username: server.username,
    group: server.group_name ?? '',
    osType: server.os_type === 'windows' ? 'windows' : 'linux',
  };
}

// The record's fields the form owns, in the record's order; os_type is left to the caller, which places it.
export function formFields(details: ServerDetails, method: AuthType, keyPath: string) {
  return {
    name: details.name,
    host: details.host,
    port: details.port,
    username: details.username,
    auth_type: method,
    ...(method === 'private_key' ? { key_path: keyPath } : {}),
    ...(details.group ? { group_name: details.group } : {}),
  };
}

interface FieldWords {
  label: string;
  placeholder?: string;
  hint?: string;
}

export interface DetailsWords {
  name: FieldWords;
  host: FieldWords;
  username: FieldWords;
  group: FieldWords;
}

export function ServerDetailsFields({
  idPrefix,
  words,
  form,
  onOsChange,
}: {
  idPrefix: string;
  words: DetailsWords;
  form: ServerDetailsState;
  onOsChange?: (os: OsType) => void;
}) {
  const { details, set, setDetails } = form;
  const portError = portProblem(details.port);
  return (
    <>
      <OsChoice value={details.osType} onChange={onOsChange ?? ((os) => set('osType', os))} />
      <Field id={`${idPrefix}-name`} {...words.name} value={details.name} onChange={(e) => set('name', e.target.value)} />
      <div className="grid grid-cols-3 gap-3">
        <Field
          id={`${idPrefix}-host`}
          className="col-span-2"
          mono
          {...words.host}
          value={details.host}
          onChange={(e) => set('host', e.target.value.trim())}
        />
        <Field
          id={`${idPrefix}-port`}
          mono
          type="number"
          label="SSH Port *"
          value={String(details.port)}
          aria-invalid={portError !== null}
          aria-describedby={portError ? `${idPrefix}-port-error` : undefined}
          onChange={(e) => set('port', e.target.value === '' ? 0 : Number(e.target.value))}
        />
      </div>
      {portError && (
        <div id={`${idPrefix}-port-error`} role="alert" className="-mt-2 text-caption text-status-crit" data-testid="port-error">
          {portError}
        </div>
      )}
      <div className="grid grid-cols-2 gap-3">
        <Field
          id={`${idPrefix}-username`}
          mono
          {...words.username}
          value={details.username}
          onChange={(e) => set('username', e.target.value)}
          onBlur={() => setDetails((d) => ({ ...d, username: d.username.trim() || 'root' }))}
        />
        <Field id={`${idPrefix}-group`} {...words.group} value={details.group} onChange={(e) => set('group', e.target.value)} />
      </div>
    </>
  );
}

export function AuthMethodCards({
  method,
  onChange,
  keyTitle,
  keySubtitle,
  passwordSubtitle,
}: {
  method: AuthType;
  onChange: (method: AuthType) => void;
  keyTitle: string;
  keySubtitle: string;
  passwordSubtitle: string;
}) {
  return (
    <div className="grid grid-cols-2 gap-3">
      <MethodCard
        selected={method === 'private_key'}
        icon={<Key size={16} />}
        title={keyTitle}
        subtitle={keySubtitle}
        onClick={() => onChange('private_key')}
      />
      <MethodCard
        selected={method === 'password'}
        icon={<ShieldCheck size={16} />}
        title="Password"
        subtitle={passwordSubtitle}
        onClick={() => onChange('password')}
      />
    </div>
  );
}
